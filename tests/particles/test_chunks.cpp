// Debris chunks: how many a shattered model gives, the cap, life and flight with the
// tool's tuning, effects at texture detail 4, and drawing and lighting on the recording
// device.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ParticlesSupport.h"

using namespace particles_test;

namespace {

// Spawns debris chunks from meshes, node trees and shattered instances, then checks the manager's
// list, the chunks' own fields and what the recording device received. Face choice can be
// predicted because MakeMesh gives faces separate vertices, so a chunk's first vertex slot names
// its face. Time passes through Tick, and drawing is either a direct Draw or a whole frame
// finished by the device. Tests that spawn several times empty the list in between, since the
// manager keeps its chunks from one spawn to the next.
class ChunkTest : public ParticlesTest {
protected:
    // The base set-up has to run first because it creates the engine the manager is read from. A
    // null manager fails fatally here, so gtest skips the test body instead of running it on a
    // null pointer.
    void SetUp() override
    {
        ParticlesTest::SetUp();
        chunks = engine->m_chunk_manager;
        ASSERT_NE(chunks, nullptr);
    }

    // Face index of each chunk of the mesh, oldest first: MakeMesh gives face i the
    // vertices from 3 i on.
    std::vector<int> FacesOf(const KVR_Mesh* mesh) const
    {
        std::vector<int> faces;
        // A chunk whose first slot is 6 comes from face 2. A face that gave several chunks is
        // listed once for each, so the result shows both order and repeats.
        for (const KVR_Chunk* c : chunks->m_chunks)
            if (c->m_mesh == mesh) faces.push_back(c->m_face.vertex[0] / 3);
        return faces;
    }

    // Takes an absolute time in seconds, not a step: the chunks age by the difference between two
    // calls, so a test calls it once to set the clock and again to let time pass.
    void Tick(f32 time)
    {
        engine->m_active = true;
        engine->Tick(time);
    }

    // Borrowed from the engine, not owned by the fixture.
    KVR_ChunkManager* chunks = nullptr;
};

}  // namespace

TEST_F(ChunkTest, ShatteringMakesChunksByTheFaceFraction)
{
    // The expected lists fit a running total that grows by the fraction at each face and gives a
    // chunk, taking 1 off, while it is above 1. With 0.5 the totals are 0.5, 1.0, 1.5, so face 2
    // is the first to give one and 0.5 carries over to make face 4 the next. With 1.5 they are
    // 1.5, 2.0, 2.5, 2.0, so face 2 gives two. The budget counts faces looked at, not chunks made.
    struct Case {
        f32 fraction;
        int faces;
        int budget;
        std::vector<int> chunked;
    } cases[] = {
        {1.0f, 3, -1, {1, 2}},           // every face but the first
        {0.5f, 6, -1, {2, 4}},           // the tool's fraction: every other face
        {2.0f, 3, -1, {0, 1, 1, 2, 2}},  // more than one chunk per face
        {0.0f, 3, -1, {}},               //
        {1.0f, 3, 2, {1}},               // only the faces within the budget
        {1.0f, 3, 0, {}},                //
        {0.5f, 6, 100, {2, 4}},          // a budget beyond the faces
        {1.0f, 1, -1, {}},               // a single face never makes one
        {0.25f, 9, -1, {4, 8}},          //
        {3.0f, 2, 1, {0, 0}},            //
        {1.5f, 4, -1, {0, 1, 2, 2, 3}},  //
        {0.5f, 6, -5, {}},               // a meaningless budget processes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fraction << " x " << c.faces << " budget " << c.budget);
        chunks->DeleteAllChunks();
        KVR_Database* model = new KVR_Database("model");
        // MakeMesh builds in db, so the model takes its place for one call and the fixture's own
        // database is put back straight after.
        std::swap(db, model);
        KVR_Mesh* mesh = MakeMesh(c.faces);
        std::swap(db, model);
        model->m_root = mesh;
        KVR_Instance instance(0.0f);
        instance.SetDrawModel(model);
        g_shatter_face_fraction = c.fraction;
        instance.Shatter(KVR_Colour::Red, false, c.budget);
        // Shattering hides the instance even in the rows that give no chunk at all.
        EXPECT_FALSE(instance.m_visible);
        EXPECT_EQ(FacesOf(mesh), c.chunked);
        EXPECT_EQ(chunks->m_chunk_count, c.chunked.size());
        EXPECT_EQ(chunks->m_chunks.size(), c.chunked.size());
        for (const KVR_Chunk* chunk : chunks->m_chunks) EXPECT_EQ(chunk->m_team_colour, KVR_Colour::Red);
        // The chunks go before the model because each still refers to a mesh the model owns.
        chunks->DeleteAllChunks();
        delete model;
    }
}

TEST_F(ChunkTest, TheBudgetRunsOverTheTreeAndSkipsHiddenMeshesAndClosedBranches)
{
    // The walk meets first, second, hidden and then closed. Neither of the last two may use up
    // budget: 10 less the 3 and 5 visible faces has to leave exactly 2.
    KVR_Node* root = new KVR_Node(db, nullptr, "root", false);
    // Children are walked newest first.
    KVR_Node* closed = new KVR_Node(db, root, "closed", false);
    // The flag is on the parent alone. The mesh below it is not hidden itself, so only the refusal
    // to descend keeps its faces out.
    closed->m_flags |= KVR_NODE_NO_DESCENT;
    KVR_Mesh* below = MakeMesh(4, Vector3(0, 0, 20), closed, "below");
    KVR_Mesh* hidden = MakeMesh(4, Vector3(0, 0, 20), root, "hidden");
    hidden->m_flags |= KVR_NODE_HIDDEN;
    KVR_Mesh* second = MakeMesh(5, Vector3(0, 0, 20), root, "second");
    KVR_Mesh* first = MakeMesh(3, Vector3(0, 0, 20), root, "first");
    // The table depends on this order, as a small budget is spent on whichever mesh is walked
    // first.
    ASSERT_EQ(root->m_first_child, first);

    // The running total starts afresh for each mesh. With a budget of 4, the one face left for the
    // second mesh brings its total to 1.0, which is not above 1, so it gives no chunk. A total
    // carried over from the first mesh would have given one there.
    struct Case {
        int budget;
        int left;
        size_t from_first, from_second;
    } cases[] = {
        {4, 0, 2, 0},    // 3 faces of the first, 1 of the second, and the walk stops
        {3, 0, 2, 0},    // used up by the first
        {10, 2, 2, 4},   // both whole, 2 left
        {-1, -1, 2, 4},  // every face of every visible mesh
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        chunks->DeleteAllChunks();
        EXPECT_EQ(chunks->SpawnFromTree(KVR_Colour::White, root, 1.0f, c.budget, g_matrix34_identity, false), c.left);
        EXPECT_EQ(FacesOf(first).size(), c.from_first);
        EXPECT_EQ(FacesOf(second).size(), c.from_second);
        EXPECT_TRUE(FacesOf(hidden).empty());
        EXPECT_TRUE(FacesOf(below).empty());
    }
    // SpawnFromMesh returns the budget it used, whereas SpawnFromTree returns what is left. A
    // missing mesh uses none, 4 of the 5 faces use 4, and an unlimited budget reports 0, so -1
    // stays -1 throughout a tree walk.
    EXPECT_EQ(chunks->SpawnFromMesh(KVR_Colour::White, nullptr, 1.0f, 4, g_matrix34_identity, false), 0);
    EXPECT_EQ(chunks->SpawnFromMesh(KVR_Colour::White, second, 1.0f, 4, g_matrix34_identity, false), 4);
    EXPECT_EQ(chunks->SpawnFromMesh(KVR_Colour::White, second, 1.0f, -1, g_matrix34_identity, false), 0);
}

TEST_F(ChunkTest, ChunksOfANestedMeshStartWhereItIsDrawn)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", false);
    root->SetMatrix(Translation(0.0f, 0.0f, 5.0f));
    KVR_Node* arm = new KVR_Node(db, root, "arm", false);
    arm->SetMatrix(Translation(0.0f, 3.0f, 0.0f));
    KVR_Mesh* hand = MakeMesh(2, Vector3(0.0f, 0.0f, 20.0f), arm, "hand");
    hand->SetMatrix(Translation(1.0f, 0.0f, 0.0f));
    // Every level adds its own offset: x is 100 for the placement, 1 for the hand and 1 for the
    // face, y is 3 from the arm, and z is 20 for the face and 5 from the root.
    chunks->SpawnFromTree(KVR_Colour::White, root, 1.0f, -1, Translation(100.0f, 0.0f, 0.0f), false);
    ASSERT_EQ(chunks->m_chunk_count, 1u);
    // Face 1 is centred at (1, 0, 20) in the mesh.
    ExpectNear(chunks->m_chunks.front()->m_transform.GetTranslation(), Vector3(102.0f, 3.0f, 25.0f));
}

TEST_F(ChunkTest, TheOldestChunksGoOnceTheCapIsPassed)
{
    UseToolTuning();
    // At a fraction of 1 the first face gives nothing, so 3001 faces make exactly 3000 chunks and
    // reach the cap without passing it.
    KVR_Mesh* many = MakeMesh(3001);
    chunks->SpawnFromMesh(KVR_Colour::White, many, 1.0f, -1, g_matrix34_identity, false);
    ASSERT_EQ(chunks->m_chunk_count, 3000u);
    // Kept for its address only, since the next spawn deletes this chunk.
    const KVR_Chunk* oldest = chunks->m_chunks.front();
    KVR_Mesh* more = MakeMesh(10, Vector3(0, 0, 20), nullptr, "more");
    chunks->SpawnFromMesh(KVR_Colour::White, more, 1.0f, -1, g_matrix34_identity, false);
    // The oldest go only while the count is above the cap, and this is checked before a chunk is
    // added, so the list settles at one over it. The first of the nine new chunks takes it from
    // 3000 to 3001, and each of the other eight replaces an old one.
    EXPECT_EQ(chunks->m_chunk_count, 3001u);
    EXPECT_EQ(chunks->m_chunks.size(), 3001u);
    EXPECT_NE(chunks->m_chunks.front(), oldest);
    EXPECT_EQ(FacesOf(more).size(), 9u);

    // With several chunks a face the cap holds before each one, not only before the face.
    chunks->DeleteAllChunks();
    g_max_chunks = 5;
    KVR_Mesh* dense = MakeMesh(4, Vector3(0, 0, 20), nullptr, "dense");
    // One round makes 2, 3, 3 and 3 chunks from the four faces, 11 in all, so the cap of 5 is
    // passed within a single call. At most 6 may be left after it.
    for (int round = 0; round < 3; ++round) {
        chunks->SpawnFromMesh(KVR_Colour::White, dense, 3.0f, -1, g_matrix34_identity, false);
        EXPECT_LE(chunks->m_chunk_count, 6u);
        EXPECT_EQ(chunks->m_chunk_count, chunks->m_chunks.size());
    }
    // What is left is the newest: the chunks of the last faces.
    EXPECT_EQ(FacesOf(dense), (std::vector<int>{2, 2, 2, 3, 3, 3}));
}

TEST_F(ChunkTest, WithTheToolsTuningChunksLiveUpToTenSecondsAndFlyAtUpTo80)
{
    UseToolTuning();
    KVR_Mesh* mesh = MakeMesh(801);
    const Matrix34 placement = Translation(100.0f, 0.0f, 0.0f);
    chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, -1, placement, false);
    ASSERT_EQ(chunks->m_chunk_count, 800u);

    // The largest values seen are collected so that the test can also fail when the ranges are cut
    // short. The fixture's fixed random seed makes the draws repeatable.
    f32 longest = 0.0f, fastest = 0.0f, widest_spin = 0.0f;
    std::vector<f32> lives;
    for (const KVR_Chunk* c : chunks->m_chunks) {
        const int face = c->m_face.vertex[0] / 3;
        // Placed at the face centre, the corners around it.
        ExpectNear(c->m_transform.GetTranslation(), Vector3(100.0f + static_cast<f32>(face), 0.0f, 20.0f), 1e-2f);
        // Corners are held relative to the face centre, so the placement's 100 and the face's own
        // offset must not show up in them.
        ExpectNear(c->m_corners[1], Vector3(0.0f, 2.0f, 0.0f), 1e-2f);
        // A new chunk is not yet turned; its spin acts only as the clock runs.
        EXPECT_TRUE(c->m_transform.GetRow(0) == Vector3(1.0f, 0.0f, 0.0f));
        EXPECT_GE(c->m_life, 0.0f);
        EXPECT_LE(c->m_life, 10.0f);
        const f32 speed = c->m_velocity.Length();
        EXPECT_LE(speed, 80.0f + 1e-3f);
        for (const f32 s : {c->m_spin.x, c->m_spin.y, c->m_spin.z}) {
            EXPECT_LE(std::fabs(s), 3.0f);
            widest_spin = std::max(widest_spin, std::fabs(s));
        }
        EXPECT_EQ(c->m_effect, nullptr);
        longest = std::max(longest, c->m_life);
        fastest = std::max(fastest, speed);
        // The lives are copied because the chunks that run out are deleted before the survivors
        // are counted.
        lives.push_back(c->m_life);
    }
    // The ranges are used, not only bounded.
    EXPECT_GT(longest, 9.5f);
    EXPECT_GT(fastest, 75.0f);
    EXPECT_GT(widest_spin, 2.8f);

    // The clock moves and ages them; a chunk goes once its life is below 0.
    const KVR_Chunk* first = chunks->m_chunks.front();
    const Vector3 start = first->m_transform.GetTranslation();
    const Vector3 velocity = first->m_velocity;
    const f32 life = first->m_life;
    // This call only sets the clock. The next one gives the step of 0.25 s that all the
    // expectations below use.
    Tick(1.0f);
    Tick(1.25f);
    const size_t alive =
        static_cast<size_t>(std::count_if(lives.begin(), lives.end(), [](f32 l) { return l >= 0.25f; }));
    EXPECT_EQ(chunks->m_chunk_count, alive);
    EXPECT_EQ(chunks->m_chunks.size(), alive);
    // Below 0.25 the chunk has already been deleted and its pointer must not be read.
    if (life >= 0.25f) {
        ASSERT_EQ(chunks->m_chunks.front(), first);
        ExpectNear(first->m_transform.GetTranslation(), start + velocity * 0.25f, 1e-3f);
        EXPECT_TRUE(Matrix34::IsOrthonormal(first->m_transform));
        EXPECT_FLOAT_EQ(first->m_life, life - 0.25f);
    }
    // By now 10.5 s have passed since the clock was set, more than the longest life of 10 s, so no
    // chunk can be left.
    Tick(11.5f);
    EXPECT_EQ(chunks->m_chunk_count, 0u);
    EXPECT_TRUE(chunks->m_chunks.empty());
}

TEST_F(ChunkTest, EffectsAppearOnlyAtTextureDetail4AndWhenAskedFor)
{
    // The definitions live in the global database under the names the spawning looks for. The
    // fourth is there to show that it is never picked.
    for (const char* name : {"chunk1", "chunk2", "chunk3", "chunk4"})
        new KVR_ParticleEmitter_Spray(global, nullptr, name, nullptr, 0.0f, 0.0f, 0.1f, 10.0f, 1.0f, 1);
    // 2001 faces give 2000 chunks, enough for a chance of about 2 in 100 to yield roughly 40
    // effects, well inside the bounds checked below.
    KVR_Mesh* mesh = MakeMesh(2001);
    struct Case {
        int detail;
        bool effects;
        bool expected;
    } cases[] = {{4, true, true}, {4, false, false}, {3, true, false}, {2, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.detail << " " << c.effects);
        // The fixture hands the engine a pointer to these settings, so the change holds for the
        // next spawn without a restart.
        settings.m_texture_detail = c.detail;
        chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, -1, g_matrix34_identity, c.effects);
        ASSERT_EQ(chunks->m_chunk_count, 2000u);
        size_t with = 0;
        std::set<std::string> names;
        for (const KVR_Chunk* chunk : chunks->m_chunks) {
            if (!chunk->m_effect) continue;
            ++with;
            auto* e = dynamic_cast<KVR_ParticleEmitter*>(chunk->m_effect.get());
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->m_definition, nullptr);
            names.insert(e->m_definition->m_name);
            // Only the definition is global. The running emitter belongs to the manager's own
            // database, which is why that node list must match the number of chunks with an
            // effect.
            EXPECT_EQ(e->m_database, chunks->m_database);
        }
        if (c.expected) {
            // About 2 in 100; (int)(r x 3) picks the first three.
            EXPECT_GT(with, 15u);
            EXPECT_LT(with, 80u);
            EXPECT_EQ(names, (std::set<std::string>{"chunk1", "chunk2", "chunk3"}));
        } else {
            EXPECT_EQ(with, 0u);
        }
        EXPECT_EQ(chunks->m_database->m_lists[KVR_LIST_NODES].size(), with);
        // Deleting a chunk deletes its effect, out of "chunk_db".
        chunks->DeleteAllChunks();
        EXPECT_TRUE(chunks->m_database->m_lists[KVR_LIST_NODES].empty());
    }
    EXPECT_TRUE(Messages().warnings.empty());
}

TEST_F(ChunkTest, AFaceWithoutAreaIsPlacedAtTheAverageOfItsVertices)
{
    KVR_Mesh* mesh = MakeMesh(3);
    // Slots 3 to 5 belong to face 1. Their average x is (0 + 1 + 5) / 3 = 2, which puts the first
    // corner at 0 - 2 = -2 from the centre.
    mesh->m_positions[3] = Vector3(0.0f, 0.0f, 20.0f);  // face 1 in a line
    mesh->m_positions[4] = Vector3(1.0f, 0.0f, 20.0f);
    mesh->m_positions[5] = Vector3(5.0f, 0.0f, 20.0f);
    for (int k = 6; k < 9; ++k) mesh->m_positions[k] = Vector3(3.0f, 3.0f, 3.0f);  // face 2 a point
    chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, -1, g_matrix34_identity, false);
    ASSERT_EQ(chunks->m_chunk_count, 2u);
    const KVR_Chunk* line = chunks->m_chunks.front();
    const KVR_Chunk* point = chunks->m_chunks.back();
    ExpectNear(line->m_transform.GetTranslation(), Vector3(2.0f, 0.0f, 20.0f));
    ExpectNear(line->m_corners[0], Vector3(-2.0f, 0.0f, 0.0f));
    ExpectNear(line->m_face.centre, Vector3(2.0f, 0.0f, 20.0f));
    // The positions were changed after the mesh's last update, when this centre was (1, 0, 20).
    // Spawning therefore works the centre out again and stores it in the mesh's face as well as in
    // the chunk's copy.
    ExpectNear(mesh->m_groups[0].m_faces[1].centre, Vector3(2.0f, 0.0f, 20.0f));
    ExpectNear(point->m_transform.GetTranslation(), Vector3(3.0f, 3.0f, 3.0f));
    ExpectNear(point->m_corners[2], Vector3(0.0f, 0.0f, 0.0f));
    // They fly and draw like any other.
    Tick(1.0f);
    Tick(1.1f);
    // A face without area has no normal to scale to unit length, and a division by zero there
    // would spread into the transform as a value that is not finite.
    for (const KVR_Chunk* c : chunks->m_chunks) EXPECT_TRUE(IsFinite(c->m_transform.GetTranslation()));
    chunks->Draw();
    EXPECT_FALSE(Asserted());
}

TEST_F(ChunkTest, DeletingADatabaseDropsTheChunksOfItsMeshes)
{
    KVR_Mesh* kept = MakeMesh(3);
    KVR_Database* other = new KVR_Database("other");
    // The mesh to be lost has to belong to the other database, so the two trade places while it is
    // built.
    std::swap(db, other);
    KVR_Mesh* gone = MakeMesh(5, Vector3(0, 0, 20), nullptr, "gone");
    std::swap(db, other);
    chunks->SpawnFromMesh(KVR_Colour::White, kept, 1.0f, -1, g_matrix34_identity, false);
    chunks->SpawnFromMesh(KVR_Colour::White, gone, 1.0f, -1, g_matrix34_identity, false);
    // Chunks of the kept mesh lie on both sides of the lost ones, so the deletion has to cut 4 of
    // the 8 out of the middle and leave the rest in order.
    chunks->SpawnFromMesh(KVR_Colour::White, kept, 1.0f, -1, g_matrix34_identity, false);
    ASSERT_EQ(chunks->m_chunk_count, 8u);
    delete other;
    EXPECT_EQ(chunks->m_chunk_count, 4u);
    EXPECT_EQ(chunks->m_chunks.size(), 4u);
    EXPECT_EQ(FacesOf(kept), (std::vector<int>{1, 2, 1, 2}));
    // What is left still moves and draws (the sanitizer sees any freed face).
    Tick(1.0f);
    Tick(1.01f);
    chunks->Draw();
    EXPECT_EQ(device->Count("DrawTriangle"), 4u);
}

TEST_F(ChunkTest, AChunkInViewIsLitBothSidesAndDrawnAsAClippedTriangle)
{
    KVR_Mesh* mesh = MakeMesh(2);
    auto* sun = new KVR_Directional_Light(global, nullptr, "sun");
    Matrix34 away;
    away.RotationY(3.14159265f);  // shining along -z: onto the back of the faces
    const KVR_Colour warm(1.0f, 0.5f, 0.25f);
    engine->AddLight(sun, &warm, &away);
    chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, -1, g_matrix34_identity, false);
    ASSERT_EQ(chunks->m_chunk_count, 1u);
    KVR_Chunk* chunk = chunks->m_chunks.front();
    // Moved from the face's place at x = 1 onto the camera's axis, so that the corners expected on
    // screen follow from the chunk's transform and not from the mesh.
    chunk->m_transform.SetTranslation(0.0f, 0.0f, 20.0f);
    device->Clear();

    device->FinishFrame(false);
    const std::vector<const kvr_test::DeviceCall*> triangles = device->Calls("DrawTriangle");
    ASSERT_EQ(triangles.size(), 1u);
    ASSERT_EQ(triangles[0]->vertices.size(), 3u);
    // The face's vertex slots in the workspace are used, and the corners land where the
    // camera sees them.
    const u16* v = chunk->m_face.vertex;
    for (int k = 0; k < 3; ++k) {
        f32 screen[4];
        camera->ViewToScreen(screen, chunk->m_corners[k] + Vector3(0.0f, 0.0f, 20.0f));
        bool found = false;
        // Each corner is looked for among all the drawn vertices, because clipping may hand them
        // on in another order.
        for (const KVR_TLVertex& t : triangles[0]->vertices)
            if (std::fabs(t.x - screen[0]) < 0.05f && std::fabs(t.y - screen[1]) < 0.05f) found = true;
        EXPECT_TRUE(found) << k;
        // Light from behind must count in full: 1.0, 0.5 and 0.25 of 255 are 255, 127.5 and 63.75,
        // and the tolerance of 1 allows for rounding either way.
        const u32 colour = workspace->m_vertex_colours[v[k]];
        EXPECT_NEAR(static_cast<int>((colour >> 16) & 255), 255, 1);
        EXPECT_NEAR(static_cast<int>((colour >> 8) & 255), 128, 1);
        EXPECT_NEAR(static_cast<int>(colour & 255), 64, 1);
    }
    // Chunks are drawn before the engine's particles.
    auto* def = new KVR_ParticleEmitter_Spray(global, nullptr, "jet", nullptr, 0.0f, 0.0f, 0.1f, 10.0f, 1.0f, 1);
    def->Emit(1.0f);
    device->Clear();
    device->FinishFrame(false);
    ASSERT_EQ(device->Count("DrawParticle"), 1u);
    EXPECT_LT(device->Find("DrawTriangle"), device->Find("DrawParticle"));
}

TEST_F(ChunkTest, AChunkBehindTheCameraTouchesNothing)
{
    KVR_Mesh* mesh = MakeMesh(2);
    chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, -1, g_matrix34_identity, false);
    ASSERT_EQ(chunks->m_chunk_count, 1u);
    chunks->m_chunks.front()->m_transform.SetTranslation(0.0f, 0.0f, -20.0f);
    device->Clear();
    // Draw is called directly, so the log holds only what the chunks themselves send. It has to
    // stay empty, which means that nothing may be set on the device before the chunk is known to
    // be in view.
    chunks->Draw();
    EXPECT_TRUE(device->m_calls.empty());
}

TEST_F(ChunkTest, TeamColouredChunksSetTheEnginesTeamColourAndSortByTheirDepth)
{
    KVR_Mesh* mesh = MakeMesh(2);
    mesh->m_groups[0].m_material = new KVR_LightingMaterial(global, "team_paint");
    mesh->SetTextureMaterial("additive");
    chunks->SpawnFromMesh(KVR_Colour::Blue, mesh, 1.0f, -1, g_matrix34_identity, false);
    ASSERT_EQ(chunks->m_chunk_count, 1u);
    chunks->m_chunks.front()->m_transform.SetTranslation(0.0f, 0.0f, 30.0f);
    device->m_depth_sort = true;
    // Set to another colour first, so that finding blue afterwards proves that Draw wrote it.
    engine->m_team_colour = KVR_Colour::Green;
    chunks->Draw();
    EXPECT_EQ(engine->m_team_colour, KVR_Colour::Blue);
    // With depth sorting on, the triangle is queued instead of drawn. Its key is the chunk's
    // distance along the view, 30 here, and not the 20 at which the mesh was built.
    ASSERT_EQ(device->m_zsort->m_storage->m_item_count, 1);
    EXPECT_FLOAT_EQ(device->m_zsort->m_storage->m_items[0]->m_z, 30.0f);
    EXPECT_EQ(device->m_texture_material, engine->GetMaterial(KVR_MATERIAL_ADDITIVE));
}

// Welding renumbers a mesh's vertices and texture coordinates, which a chunk's copy of its
// face does not follow: the chunk still draws the face as it was cut, with its own slots and
// texture coordinates, without a report.
TEST_F(ChunkTest, ChunksOfAMeshWeldedSinceDrawTheFaceAsItWasCut)
{
    KVR_Mesh* mesh = MakeMesh(3);
    // Every slot gets a different pair, so a wrong index would show. Face 1 uses slots 3 to 5,
    // which start at u = 0.3 and v = 0.7.
    for (u32 i = 0; i < mesh->m_uv_count; ++i)
        mesh->m_uvs[i] = Vector2(0.1f * static_cast<f32>(i), 1.0f - 0.1f * static_cast<f32>(i));
    chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, -1, g_matrix34_identity, false);
    ASSERT_EQ(FacesOf(mesh), (std::vector<int>{1, 2}));
    // Copied by value before the weld, which leaves the mesh with a single texture coordinate to
    // compare with.
    std::vector<std::vector<Vector2>> cut;
    for (const KVR_Chunk* c : chunks->m_chunks) {
        std::vector<Vector2> uvs;
        for (const u16 t : c->m_face.uv) uvs.push_back(mesh->m_uvs[t]);
        cut.push_back(uvs);
    }
    // A workspace grown by a larger mesh, as any earlier frame may leave it.
    MakeMesh(40, Vector3(0.0f, 0.0f, 20.0f), nullptr, "large")->DrawWithMatrix(g_matrix34_identity);

    // The distance is larger than any gap in the mesh, so everything merges into one vertex and
    // one texture coordinate, the furthest the mesh can get from the chunks' slots.
    mesh->WeldVertices(1000.0f);
    mesh->WeldUVs(1000.0f);
    ASSERT_EQ(mesh->m_vertex_count, 1u);
    ASSERT_EQ(mesh->m_uv_count, 1u);
    Messages().Clear();
    device->Clear();
    chunks->Draw();
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    const std::vector<const kvr_test::DeviceCall*> triangles = device->Calls("DrawTriangle");
    ASSERT_EQ(triangles.size(), 2u);
    for (size_t i = 0; i < triangles.size(); ++i) {
        ASSERT_EQ(triangles[i]->vertices.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            // Compared exactly and by position: these triangles are wholly in view, and their
            // coordinates should be passed on unchanged, not worked out again.
            EXPECT_EQ(triangles[i]->vertices[k].u, cut[i][k].x) << i << " " << k;
            EXPECT_EQ(triangles[i]->vertices[k].v, cut[i][k].y) << i << " " << k;
        }
    }
}
