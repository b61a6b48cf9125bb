// Workspaces: sizing, the clipped adds into a batch or the depth sorter, batches that run
// out of room, and the two kinds of batch drawing.
#include <cfenv>
#include <cstring>
#include <memory>

#include "DirectX/D3D.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "WorkspaceSupport.h"

using namespace workspace_test;

namespace {

TEST(WorkspaceReserve, GrowsByTableWithSlackAndReportsFaceGrowthOnly)
{
    // One call of Reserve with the result and the three capacities expected after it. The steps
    // build on each other in one workspace, so their order is part of the test.
    struct Step {
        u32 faces, vertices;
        bool grown;
        u32 face_capacity, index_capacity, vertex_capacity;
    };
    // Growth goes to the requested count plus 50, and the index capacity is three times the face
    // capacity: 10 faces give 60 and 180, 61 faces give 111 and 333. The 20 vertices give 70 in
    // the same way.
    const Step steps[] = {
        {10, 20, true, 60, 180, 70},      // a new workspace
        {60, 80, false, 60, 180, 130},    // faces fit; only the per-vertex arrays grow
        {61, 10, true, 111, 333, 130},    // per-face growth
        {0, 0, false, 111, 333, 130},     // capacities never shrink
        {111, 130, false, 111, 333, 130}  // exactly full still fits
    };
    KVR_WorkspaceSoftware ws;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "Reserve (" << s.faces << ", " << s.vertices << ")");
        // The result speaks of the per-face arrays alone. The second step enlarges the vertex
        // arrays from 70 to 130 and still returns false.
        EXPECT_EQ(ws.Reserve(s.faces, s.vertices), s.grown);
        EXPECT_EQ(ws.m_face_capacity, s.face_capacity);
        EXPECT_EQ(ws.m_index_capacity, s.index_capacity);
        EXPECT_EQ(ws.m_vertex_capacity, s.vertex_capacity);
        // No batch is open after Reserve, whether or not anything grew.
        EXPECT_EQ(ws.m_vertices, nullptr);
    }
    // 129 is the last entry at the final capacity of 130, so entries added by growth are shown to
    // start unset as well.
    EXPECT_EQ(ws.m_diffuse_sums[129].m_palette_index, KVR_PALETTE_INDEX_UNSET);
    EXPECT_EQ(ws.m_specular_sums[0].m_palette_index, KVR_PALETTE_INDEX_UNSET);
}

TEST(WorkspaceReserve, ClearsOnlyTheEntriesOfTheMesh)
{
    KVR_WorkspaceSoftware ws;
    ws.Reserve(10, 10);
    // The arrays are dirtied over their full capacity, so the test can see exactly how far the
    // next Reserve clears.
    for (u32 i = 0; i < ws.m_face_capacity; ++i) ws.m_face_visible[i] = 7;
    for (u32 i = 0; i < ws.m_vertex_capacity; ++i) ws.m_use_counts[i] = 7;
    EXPECT_FALSE(ws.Reserve(4, 5));
    // Entries 0 to 3 belong to the 4 faces and are cleared; entry 4 is the first beyond them and
    // keeps its value. The use counts change over between 4 and 5 in the same way.
    EXPECT_EQ(ws.m_face_visible[3], 0u);
    EXPECT_EQ(ws.m_face_visible[4], 7u);
    EXPECT_EQ(ws.m_use_counts[4], 0u);
    EXPECT_EQ(ws.m_use_counts[5], 7u);
}

TEST_F(DeviceTest, ReserveRefusesSizesThatWouldWrapOrPassWhatAWorkspaceHolds)
{
    struct Case {
        u32 faces, vertices;
        bool refused;
    };
    // For the fourth case, 0xFFFFFFFF / 96 is 44739242, so the face capacity would be 44739243.
    // Times 3 indices and 32 bytes, the size of a specular vertex, this gives 4294967328 bytes,
    // just past 2^32. One face fewer would stay below.
    const Case cases[] = {
        {0xFFFFFFF0u, 10, true},            // faces + 50 wraps
        {10, 0xFFFFFFF0u, true},            // vertices + 50 wraps
        {0x55555555u, 10, true},            // 3 x (faces + 50) wraps
        {0xFFFFFFFFu / 96 - 49, 10, true},  // the batch's vertex array would pass 4 GB
        {10, 0x10001, true},                // more vertices than u16 indices name
        {10, 0x10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Reserve (" << c.faces << ", " << c.vertices << ")");
        Messages().Clear();
        KVR_WorkspaceSoftware ws;
        ws.Reserve(10, 10);
        // A batch is open when the oversized request arrives, because a refusal has to end it just
        // as a successful Reserve does.
        ASSERT_EQ(ws.Begin(false), 0);
        EXPECT_FALSE(ws.Reserve(c.faces, c.vertices));
        EXPECT_EQ(ErrorsContaining("more than a workspace holds"), c.refused ? 1u : 0u);
        EXPECT_EQ(ws.m_face_capacity, 60u);
        EXPECT_EQ(ws.m_index_capacity, 180u);
        // A refused request leaves the 10 + 50 entries of the first Reserve. The largest accepted
        // one, 0x10000 vertices, is still given its slack of 50.
        EXPECT_EQ(ws.m_vertex_capacity, c.refused ? 60u : 0x10000u + 50u);
        EXPECT_EQ(ws.m_vertices, nullptr);
        EXPECT_EQ(ws.m_vertex_write, nullptr);
        // The arrays are whole: a mesh that fits is sized and written as before.
        EXPECT_FALSE(ws.Reserve(10, 10));
        ASSERT_EQ(ws.Begin(false), 0);
        EXPECT_TRUE(ws.MakeRoom(3, 3, sizeof(KVR_TLVertex)));
    }
}

TEST(WorkspaceSoftware, LockGivesTheOnePlainArrayWhateverTheLayout)
{
    KVR_WorkspaceSoftware ws;
    ws.Reserve(2, 3);
    // Both layouts share one array in the software workspace, so the flag must not change the
    // address returned.
    void* plain = ws.LockVertices(false);
    void* specular = ws.LockVertices(true);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain, specular);
    EXPECT_EQ(plain, ws.m_vertex_array);
    // 28 is the size of a KVR_TLVertex, seven fields of 4 bytes. Two faces give (2 + 50) * 3 = 156
    // indices and room for as many vertices, 4368 bytes.
    EXPECT_EQ(ws.m_vertex_array_bytes, ws.m_index_capacity * 28u);
}

// A mesh of `vertices` positions and as many texture coordinates, its clip positions in a
// software workspace, and a batch begun on it.
class ClippedAddTest : public DeviceTest {
protected:
    // Reserve has to come before Begin, because it ends any open batch.
    void SetUp() override
    {
        DeviceTest::SetUp();
        mesh = new KVR_Mesh(nullptr, nullptr, "clipped");
        mesh->Allocate(1, 8, 8);
        // Each texture coordinate encodes its own index in steps of 0.125, so a written u value
        // shows which entry was used. The mesh offset of 0.25 is added on top when vertices are
        // written.
        for (u32 i = 0; i < 8; ++i) mesh->m_uvs[i] = Vector2(0.125f * static_cast<f32>(i), 0.5f);
        mesh->m_texture_offset = Vector2(0.25f, 0.0f);
        ws.Reserve(4, 8);
        ASSERT_EQ(ws.Begin(false), 0);
    }
    void TearDown() override
    {
        // The mesh goes before the base class takes the engine down.
        delete mesh;
        DeviceTest::TearDown();
    }

    // Fills what earlier stages would have computed for one vertex: its clip position, its colour
    // and the number of faces still to use it.
    void SetVertex(u16 i, f32 x, f32 y, f32 z, f32 w, u32 colour, u32 uses = 1)
    {
        ws.m_clip_positions[i][0] = x;
        ws.m_clip_positions[i][1] = y;
        ws.m_clip_positions[i][2] = z;
        ws.m_clip_positions[i][3] = w;
        ws.m_vertex_colours[i] = colour;
        ws.m_use_counts[i] = uses;
    }

    // The write pointer moves through the index array, so its distance from the start is the
    // number of indices in the batch.
    u32 IndexCount() const { return static_cast<u32>(ws.m_index_write - ws.m_indices); }
    // The cast holds because the fixture begins its batches with false, the layout without a
    // specular colour.
    const KVR_TLVertex& Written(u32 i) const { return static_cast<const KVR_TLVertex*>(ws.m_vertices)[i]; }

    KVR_Mesh* mesh = nullptr;
    KVR_WorkspaceSoftware ws;
};

TEST_F(ClippedAddTest, FaceWithoutOutcodesIsOneProjectedTriangle)
{
    SetVertex(0, 0.0f, 0.0f, 0.5f, 2.0f, 0x11);
    SetVertex(1, 2.0f, 0.0f, 1.0f, 2.0f, 0x22, 2);
    SetVertex(2, 1.0f, 1.0f, 0.0f, 1.0f, 0x33);
    // The first three numbers name vertices, the last three texture coordinates. Here both sets
    // are the same; the second face pairs vertices 2, 1, 0 with coordinates 3, 4, 5.
    const u16 first[6] = {0, 1, 2, 0, 1, 2};
    const u16 second[6] = {2, 1, 0, 3, 4, 5};
    ws.AddClippedTriangle(first, 0, mesh);
    ws.AddClippedTriangle(second, 0, mesh);

    // Both faces use the same three vertices, yet six are written. Clipped adds give each face its
    // own copies, so the indices simply count up.
    ASSERT_EQ(ws.m_batch_vertex_count, 6u);
    ASSERT_EQ(IndexCount(), 6u);
    const u16 expected[6] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(0, std::memcmp(ws.m_indices, expected, sizeof expected));
    // Screen x = (640 - 1) x / w, y = (480 - 1) y / w, depth z / w.
    const KVR_TLVertex& v1 = Written(1);
    // Vertex 1 has x = 2 and w = 2, which gives 639 * 2 / 2 = 639. Its depth is 1 / 2, and rhw is
    // 1 / w = 0.5.
    EXPECT_FLOAT_EQ(v1.x, 639.0f);
    EXPECT_FLOAT_EQ(v1.y, 0.0f);
    EXPECT_FLOAT_EQ(v1.z, 0.5f);
    EXPECT_FLOAT_EQ(v1.rhw, 0.5f);
    EXPECT_EQ(v1.colour, 0x22u);
    EXPECT_FLOAT_EQ(v1.u, 0.125f + 0.25f);
    EXPECT_FLOAT_EQ(v1.v, 0.5f);
    EXPECT_FLOAT_EQ(Written(2).y, 479.0f);
    EXPECT_FLOAT_EQ(Written(3).u, 3 * 0.125f + 0.25f);  // the second face's own coordinates
    // Vertex 0 started with a count of 1 and was used by two faces. Vertex 1 started with 2 and
    // reaches 0 exactly.
    EXPECT_EQ(ws.m_use_counts[0], 0u);                  // lowered, never below 0
    EXPECT_EQ(ws.m_use_counts[1], 0u);
}

TEST_F(ClippedAddTest, FaceClippedToAPentagonIsAddedAsAFan)
{
    SetVertex(0, -0.2f, 0.5f, 0.5f, 1.0f, 0xFF000000u);  // x < 0
    SetVertex(1, 0.5f, -0.2f, 0.5f, 1.0f, 0xFF000000u);  // y < 0
    SetVertex(2, 0.8f, 0.8f, 0.5f, 1.0f, 0xFF000000u);
    const u16 face[6] = {0, 1, 2, 0, 1, 2};
    // Corner 0 lies beyond x >= 0 and corner 1 beyond y >= 0. Each of them is replaced by two edge
    // points, so the count goes from 3 to 4 to 5.
    ws.AddClippedTriangle(face, KVR_OUTCODE_X_LOW | KVR_OUTCODE_Y_LOW, mesh);

    ASSERT_EQ(ws.m_batch_vertex_count, 5u);
    ASSERT_EQ(IndexCount(), 9u);
    // A polygon of n corners becomes n - 2 triangles that share its first vertex: 5 corners give 3
    // triangles and 9 indices.
    const u16 expected[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    EXPECT_EQ(0, std::memcmp(ws.m_indices, expected, sizeof expected));
    int onLeftEdge = 0, onTopEdge = 0;
    for (u32 i = 0; i < 5; ++i) {
        const KVR_TLVertex& v = Written(i);
        EXPECT_GE(v.x, 0.0f);
        EXPECT_GE(v.y, 0.0f);
        EXPECT_EQ(v.colour, 0xFF000000u);
        onLeftEdge += v.x == 0.0f;
        onTopEdge += v.y == 0.0f;
    }
    // Each plane leaves the two points where the outline crossed it, and after projection they lie
    // exactly on the screen edge.
    EXPECT_EQ(onLeftEdge, 2);
    EXPECT_EQ(onTopEdge, 2);
}

TEST_F(ClippedAddTest, FaceClippedAwayAddsNothingButLowersUseCounts)
{
    SetVertex(0, -1.0f, 0.0f, 0.5f, 1.0f, 0, 2);
    SetVertex(1, -2.0f, 1.0f, 0.5f, 1.0f, 0, 1);
    SetVertex(2, -1.0f, 1.0f, 0.5f, 1.0f, 0, 0);
    const u16 face[6] = {0, 1, 2, 0, 1, 2};
    // All three corners have a negative x, so no polygon is left. The face still counts as
    // handled: the use counts 2, 1, 0 become 1, 0, 0.
    ws.AddClippedTriangle(face, KVR_OUTCODE_X_LOW, mesh);
    EXPECT_EQ(ws.m_batch_vertex_count, 0u);
    EXPECT_EQ(IndexCount(), 0u);
    EXPECT_EQ(ws.m_use_counts[0], 1u);
    EXPECT_EQ(ws.m_use_counts[1], 0u);
    EXPECT_EQ(ws.m_use_counts[2], 0u);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(ClippedAddTest, WhileSortingAFaceBecomesOneSorterItemAndLeavesTheBatch)
{
    // With sorting on, the add hands the finished polygon to the depth sorter of the current
    // device, together with the material set there.
    device->m_depth_sort = true;
    device->m_texture_material = Material(KVR_MATERIAL_ADDITIVE);
    SetVertex(0, -0.2f, 0.5f, 0.5f, 1.0f, 0x80112233u);
    SetVertex(1, 0.5f, -0.2f, 0.5f, 1.0f, 0x80112233u);
    SetVertex(2, 0.8f, 0.8f, 0.5f, 1.0f, 0x80112233u);
    ws.m_vertex_speculars[0] = ws.m_vertex_speculars[1] = ws.m_vertex_speculars[2] = 0x00445566u;
    // The whole polygon is sorted by this one depth, not by the depths of its vertices.
    ws.m_sort_z = 12.5f;
    const u16 face[6] = {0, 1, 2, 0, 1, 2};
    ws.AddClippedTriangleSpecular(face, KVR_OUTCODE_X_LOW | KVR_OUTCODE_Y_LOW, mesh);

    EXPECT_EQ(ws.m_batch_vertex_count, 0u);
    EXPECT_EQ(IndexCount(), 0u);
    const KVR_ZSortBuckets& s = *device->m_zsort->m_storage;
    // The pentagon is stored as one item with five vertices. It is not split into a fan here, and
    // nothing is drawn until the sorter runs.
    ASSERT_EQ(s.m_item_count, 1);
    const KVR_ZSortItem* item = s.m_items[0];
    EXPECT_EQ(item->m_vertex_count, 5u);
    EXPECT_EQ(item->m_z, 12.5f);
    EXPECT_EQ(item->m_material, Material(KVR_MATERIAL_ADDITIVE));
    EXPECT_EQ(item->m_vertices[0].colour, 0x80112233u);  // the specular word is dropped
    EXPECT_TRUE(Polygons().empty());
}

TEST_F(ClippedAddTest, FaceWithAnIndexOutsideTheArraysIsReportedAndDropped)
{
    SetVertex(0, 0.1f, 0.1f, 0.5f, 1.0f, 0);
    SetVertex(1, 0.2f, 0.1f, 0.5f, 1.0f, 0);
    // Vertex 200 is past the vertex capacity of 8 + 50 = 58, and texture coordinate 9 is past the
    // 8 of the mesh. Each face has one bad index, so two reports are expected.
    const u16 badVertex[6] = {0, 1, 200, 0, 1, 2};
    const u16 badUV[6] = {0, 1, 1, 0, 1, 9};
    ws.AddClippedTriangle(badVertex, 0, mesh);
    ws.AddClippedTriangle(badUV, 0, mesh);
    EXPECT_EQ(ws.m_batch_vertex_count, 0u);
    EXPECT_EQ(ErrorsContaining("KVR_Workspace"), 2u);
}

// Batches that run out of room are drawn and a new one begun before anything is written.
class BatchRoomTest : public DeviceTest {
protected:
    // Sizes the workspace, fills two ready-made faces and begins a batch. It can be called again
    // within a test: the mesh is replaced, and Reserve ends the earlier batch.
    void Prepare(u32 faces, u32 vertices)
    {
        mesh = std::make_unique<KVR_Mesh>(nullptr, nullptr, "room");
        // One texture coordinate is enough, since both faces use coordinate 0 at all their
        // corners.
        mesh->Allocate(1, static_cast<int>(vertices), 1);
        ws.Reserve(faces, vertices);
        // Corners 0 to 2 make a small triangle inside the clip planes, which is added with no
        // outcodes as 3 vertices and 3 indices.
        for (u16 i = 0; i < 3; ++i) {
            ws.m_clip_positions[i][0] = i == 1 ? 0.5f : 0.1f;
            ws.m_clip_positions[i][1] = i == 2 ? 0.5f : 0.1f;
            ws.m_clip_positions[i][2] = 0.5f;
            ws.m_clip_positions[i][3] = 1.0f;
        }
        // Corners 3, 4, 5 make a triangle that x >= 0 and y >= 0 clip to a pentagon.
        ws.m_clip_positions[3][0] = -0.2f;
        ws.m_clip_positions[3][1] = 0.5f;
        ws.m_clip_positions[3][2] = 0.5f;
        ws.m_clip_positions[3][3] = 1.0f;
        ws.m_clip_positions[4][0] = 0.5f;
        ws.m_clip_positions[4][1] = -0.2f;
        ws.m_clip_positions[4][2] = 0.5f;
        ws.m_clip_positions[4][3] = 1.0f;
        ws.m_clip_positions[5][0] = 0.8f;
        ws.m_clip_positions[5][1] = 0.8f;
        ws.m_clip_positions[5][2] = 0.5f;
        ws.m_clip_positions[5][3] = 1.0f;
        ASSERT_EQ(ws.Begin(false), 0);
    }
    void TearDown() override
    {
        mesh.reset();  // before the engine deletes its databases
        DeviceTest::TearDown();
    }
    void AddTriangle() { ws.AddClippedTriangle(kTriangle, 0, mesh.get()); }
    // 5 vertices, 9 indices.
    void AddPentagon() { ws.AddClippedTriangle(kPentagon, KVR_OUTCODE_X_LOW | KVR_OUTCODE_Y_LOW, mesh.get()); }
    u32 IndexCount() const { return static_cast<u32>(ws.m_index_write - ws.m_indices); }

    // Vertex indices first, then texture coordinate indices, as the add functions expect.
    static constexpr u16 kTriangle[6] = {0, 1, 2, 0, 0, 0};
    static constexpr u16 kPentagon[6] = {3, 4, 5, 0, 0, 0};
    std::unique_ptr<KVR_Mesh> mesh;
    KVR_WorkspaceSoftware ws;
};

TEST_F(BatchRoomTest, PolygonThatWouldOverflowStartsANewBatch)
{
    Prepare(1, 6);  // 153 indices: exactly 17 pentagons
    // One face gives a capacity of (1 + 50) * 3 = 153 indices, which 17 * 9 fills to the last
    // place. Since 17 * 5 = 85 vertices also fit, the indices are the limit, and a batch that is
    // exactly full is not yet drawn.
    for (int i = 0; i < 17; ++i) AddPentagon();
    EXPECT_EQ(IndexCount(), 153u);
    EXPECT_EQ(ws.m_batch_vertex_count, 85u);
    EXPECT_EQ(device->Count("DrawTriangle"), 0u);

    // A made-up slot entry stands for a vertex shared in the old batch. If it survived, a later
    // face would refer to a vertex that the new batch does not hold.
    ws.m_slot_map[0] = 7;
    AddPentagon();
    EXPECT_EQ(device->Count("DrawTriangle"), 17u * 3u);  // the full batch was drawn first
    // The polygon that did not fit goes whole into the new batch, with its indices starting at 0
    // again.
    EXPECT_EQ(ws.m_batch_vertex_count, 5u);
    EXPECT_EQ(IndexCount(), 9u);
    EXPECT_EQ(ws.m_indices[0], 0u);
    EXPECT_EQ(ws.m_slot_map[0], KVR_WORKSPACE_NO_SLOT);  // the new batch shares nothing with the old
    EXPECT_TRUE(Messages().errors.empty());

    ws.Flush();
    EXPECT_EQ(device->Count("DrawTriangle"), 18u * 3u);
}

TEST_F(BatchRoomTest, BatchStaysWithinWhatU16IndicesAndOneDrawCanHold)
{
    // 30000 faces give room for 90150 vertices and indices, more than one batch may hold.
    struct Case {
        // Both cases reserve more room than is allowed, so the fixed limits end the batch and not
        // the array sizes. Triangles use as many vertices as indices; pentagons use 9 indices for
        // 5 vertices and so meet the index limit first.
        const char* name;
        bool pentagons;
        u32 fitting;  // polygons of the first batch
        u32 vertices, indices;
    };
    const Case cases[] = {
        // 65535 vertices would make the empty-slot marker a vertex count.
        {"triangles: the vertex limit", false, KVR_WORKSPACE_MAX_BATCH_VERTICES / 3, 65532, 65532},
        // 7282 pentagons would take 65538 indices.
        {"pentagons: the index limit", true, KVR_WORKSPACE_MAX_BATCH_INDICES / 9, 36405, 65529},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device outlives the cases, so the calls recorded by the one before are dropped.
        device->Clear();
        Prepare(30000, 6);
        // 21844 triangles give 65532 vertices, and one more would make 65535. 7281 pentagons give
        // 36405 vertices and 65529 indices.
        for (u32 i = 0; i < c.fitting; ++i) c.pentagons ? AddPentagon() : AddTriangle();
        EXPECT_EQ(ws.m_batch_vertex_count, c.vertices);
        EXPECT_EQ(IndexCount(), c.indices);
        EXPECT_EQ(device->Count("DrawTriangle"), 0u);
        // One polygon past the limit draws the full batch and becomes the sole content of the
        // next.
        c.pentagons ? AddPentagon() : AddTriangle();
        EXPECT_EQ(device->Count("DrawTriangle"), c.indices / 3);
        EXPECT_EQ(ws.m_batch_vertex_count, c.pentagons ? 5u : 3u);
        EXPECT_EQ(IndexCount(), c.pentagons ? 9u : 3u);
    }
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(BatchRoomTest, NothingIsWrittenWithoutABatch)
{
    Prepare(1, 6);
    // Nothing has to grow for this size, but Reserve still leaves the workspace without a batch,
    // so the add below is dropped.
    ws.Reserve(1, 6);  // ends the batch
    AddPentagon();
    EXPECT_EQ(ws.m_batch_vertex_count, 0u);
    EXPECT_EQ(IndexCount(), 0u);
}

TEST(WorkspaceSoftwareFlush, DrawsWholeTriplesOfValidIndicesWithRoundingUp)
{
    // This test sets up its own engine and installs a local recording device as head 0, which is
    // where Flush sends its triangles.
    KVR_GraphicsEngine* engine = new KVR_GraphicsEngine("test", nullptr);
    g_graphics_engine = engine;
    kvr_test::InstallCapture(engine);
    kvr_test::RecordingDevice device;
    engine->m_devices[0] = &device;

    KVR_WorkspaceSoftware ws;
    ws.Reserve(4, 4);
    ASSERT_EQ(ws.Begin(false), 0);
    // The colours 10, 11 and 12 identify the vertices, so the recorded triangle shows the order in
    // which the indices were followed.
    for (u32 i = 0; i < 3; ++i) ws.m_vertex_array[i] = KVR_TLVertex{f32(i), 1.0f, 0.5f, 1.0f, 10u + i, 0.0f, 0.0f};
    ws.m_batch_vertex_count = 3;
    // The batch has 3 vertices, so index 5 is out of range and its whole triple is skipped. The
    // last two indices do not make a triangle and are ignored.
    const u16 indices[8] = {2, 1, 0, 0, 1, 5, 0, 1};  // one good triple, one past the batch, two left over
    std::memcpy(ws.m_indices, indices, sizeof indices);
    ws.m_index_write = ws.m_indices + 8;
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    ws.Flush();

    const std::vector<const kvr_test::DeviceCall*> triangles = device.Calls("DrawTriangle");
    ASSERT_EQ(triangles.size(), 1u);
    ASSERT_EQ(triangles[0]->vertices.size(), 3u);
    // The first index is 2, whose colour is 10 + 2 = 12.
    EXPECT_EQ(triangles[0]->vertices[0].colour, 12u);
    EXPECT_EQ(triangles[0]->vertices[2].colour, 10u);
    // The device is called with rounding set upward, and the caller's mode is back in place after
    // Flush.
    EXPECT_EQ(triangles[0]->rounding, FE_UPWARD);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);

    ws.m_index_write = ws.m_indices;  // an empty batch draws nothing
    ws.Flush();
    EXPECT_EQ(device.Count("DrawTriangle"), 1u);

    // The device is a local object, so it is taken out of the engine before the engine is deleted.
    engine->m_devices[0] = nullptr;
    delete engine;
    g_graphics_engine = nullptr;
}

TEST_F(DeviceTest, LightingMaterialColoursAndTeamColour)
{
    KVR_WorkspaceSoftware ws;
    KVR_LightingMaterial plain(nullptr, "plainmat", KVR_LIGHTING_SPECULAR, KVR_Colour::Red, KVR_Colour::Blue,
                               KVR_Colour::Yellow, 7.0f);
    ws.SetLightingMaterial(&plain);
    EXPECT_EQ(ws.m_material_ambient, KVR_Colour::Red);
    EXPECT_EQ(ws.m_material_diffuse, KVR_Colour::Blue);
    EXPECT_EQ(ws.m_material_specular, KVR_Colour::Yellow);
    EXPECT_EQ(ws.m_material_power, 7.0f);

    // The team colour is set before the material is, because SetLightingMaterial works out the
    // workspace colours when it is called.
    engine->m_team_colour = KVR_Colour::Cyan;
    KVR_LightingMaterial team(nullptr, "teamred", KVR_LIGHTING_DIFFUSE, KVR_Colour::Red, KVR_Colour::Blue,
                              KVR_Colour::Yellow, 3.0f);
    ws.SetLightingMaterial(&team);
    // For this material the team colour replaces diffuse and specular, and ambient becomes black.
    // The power still comes from the material.
    EXPECT_EQ(ws.m_material_ambient, KVR_Colour::Black);
    EXPECT_EQ(ws.m_material_diffuse, KVR_Colour::Cyan);
    EXPECT_EQ(ws.m_material_specular, KVR_Colour::Cyan);
    EXPECT_EQ(ws.m_material_power, 3.0f);

    // A null material is reported, and the values of the last good one stay in force.
    ws.SetLightingMaterial(nullptr);
    EXPECT_EQ(ErrorsContaining("KVR_Workspace"), 1u);
    EXPECT_EQ(ws.m_material_power, 3.0f);
}

// ---------------------------------------------------------------------------
// The Direct3D-style workspace on a device of our dx layer.

class DirectX7WorkspaceTest : public DeviceTest {
protected:
    // Builds the chain in the order the interfaces need: DirectDraw, Direct3D from it, a target
    // surface, then a device on that surface. The workspace is made last and is given the two
    // Direct3D pointers it works with.
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Faults are kept outside the fixture, so one left by an earlier test could make a step of
        // this setup fail.
        dx::ClearFaults();
        void* made = nullptr;
        ASSERT_EQ(dx::DD_OK, dx::DirectDrawCreateEx(nullptr, &made, dx::IID_IDirectDraw7, nullptr));
        dd = static_cast<dx::IDirectDraw7*>(made);
        ASSERT_EQ(dx::DD_OK, dd->SetCooperativeLevel(nullptr, dx::DDSCL_NORMAL));
        ASSERT_EQ(dx::D3D_OK, dd->QueryInterface(dx::IID_IDirect3D7, reinterpret_cast<void**>(&d3d)));
        dx::DDSURFACEDESC2 d;
        std::memset(&d, 0, sizeof d);
        d.dwSize = sizeof d;
        d.dwFlags = dx::DDSD_CAPS | dx::DDSD_WIDTH | dx::DDSD_HEIGHT | dx::DDSD_PIXELFORMAT;
        d.dwWidth = 640;
        d.dwHeight = 480;
        d.ddpfPixelFormat = dx::DescribeFormat(KVR_PIXELFORMAT_RGB565);
        d.ddsCaps.dwCaps = dx::DDSCAPS_OFFSCREENPLAIN | dx::DDSCAPS_VIDEOMEMORY | dx::DDSCAPS_3DDEVICE;
        ASSERT_EQ(dx::DD_OK, dd->CreateSurface(&d, &target, nullptr));
        ASSERT_EQ(dx::D3D_OK, d3d->CreateDevice(dx::IID_IDirect3DHALDevice, target, &d3d_device));
        // With culling off, the triangle is drawn whichever way its corners turn.
        d3d_device->SetRenderState(dx::D3DRENDERSTATE_CULLMODE, dx::D3DCULL_NONE);
        ws = std::make_unique<KVR_WorkspaceDirectX7>();
        ws->m_d3d = d3d;
        ws->m_d3d_device = d3d_device;
        mesh = std::make_unique<KVR_Mesh>(nullptr, nullptr, "dx");
        mesh->Allocate(1, 3, 1);
    }
    void TearDown() override
    {
        dx::ClearFaults();
        // The workspace releases its vertex buffers when it is deleted, so it goes while the
        // Direct3D objects still exist. They follow in the reverse order of their making.
        ws.reset();
        mesh.reset();
        // A failed assertion in SetUp still leads here, and the pointers not reached by then are
        // null.
        if (d3d_device) d3d_device->Release();
        if (target) target->Release();
        if (d3d) d3d->Release();
        if (dd) dd->Release();
        DeviceTest::TearDown();
    }

    // Writes one triangle inside the clip planes. It comes after Reserve in the tests, since that
    // call makes the arrays it fills.
    void FillTriangle()
    {
        const f32 corners[3][4] = {{0.1f, 0.1f, 0.5f, 1.0f}, {0.6f, 0.1f, 0.5f, 1.0f}, {0.1f, 0.6f, 0.5f, 1.0f}};
        for (int i = 0; i < 3; ++i) std::memcpy(ws->m_clip_positions[i], corners[i], sizeof corners[i]);
    }
    // The rasterizer's own count shows what was really drawn. The polygon count of the engine
    // device is separate, and the tests check both.
    u64 Drawn() { return d3d_device->Rasterizer().TrianglesDrawn(); }

    dx::IDirectDraw7* dd = nullptr;
    dx::IDirect3D7* d3d = nullptr;
    dx::IDirectDrawSurface7* target = nullptr;
    dx::IDirect3DDevice7* d3d_device = nullptr;
    std::unique_ptr<KVR_WorkspaceDirectX7> ws;
    std::unique_ptr<KVR_Mesh> mesh;
    static constexpr u16 kFace[6] = {0, 1, 2, 0, 0, 0};
};

TEST_F(DirectX7WorkspaceTest, ReserveMakesBothBuffersAndDeletionReleasesThem)
{
    EXPECT_TRUE(ws->Reserve(100, 3));
    ASSERT_NE(ws->m_vb_plain, nullptr);
    ASSERT_NE(ws->m_vb_specular, nullptr);
    EXPECT_EQ(ws->m_vb_plain->Format(), 0x144u);
    EXPECT_EQ(ws->m_vb_specular->Format(), 0x1C4u);
    // Without shared vertices each index needs a vertex of its own, so the buffers hold one per
    // index: (100 + 50) * 3 = 450.
    EXPECT_EQ(ws->m_vb_plain->VertexCount(), ws->m_index_capacity);
    EXPECT_EQ(ws->m_vb_specular->VertexCount(), ws->m_index_capacity);

    dx::IDirect3DVertexBuffer7* plain = ws->m_vb_plain;
    dx::IDirect3DVertexBuffer7* specular = ws->m_vb_specular;
    // The test takes its own references so that it can look at the buffers after the workspace is
    // gone. A final Release that returns 0 proves no other reference was left.
    plain->AddRef();
    specular->AddRef();
    // The specular buffer is deliberately left locked, so deletion is tried with a batch still
    // open.
    ASSERT_EQ(ws->Begin(true), 0);
    EXPECT_TRUE(specular->Locked());
    ws.reset();
    EXPECT_EQ(plain->Release(), 0u);  // the workspace held, and gave up, the other reference
    EXPECT_EQ(specular->Release(), 0u);
}

TEST_F(DirectX7WorkspaceTest, FlushOfAnEmptyBatchUnlocksAndDrawsNothing)
{
    ws->Reserve(100, 3);
    ASSERT_EQ(ws->Begin(false), 0);
    // Begin locks the buffer of the chosen layout, and Flush has to unlock it even when there is
    // nothing to draw.
    EXPECT_TRUE(ws->m_vb_plain->Locked());
    ws->Flush();
    EXPECT_FALSE(ws->m_vb_plain->Locked());
    EXPECT_EQ(Drawn(), 0u);
    EXPECT_EQ(device->GetPolygonCount(), 0u);
}

TEST_F(DirectX7WorkspaceTest, FlushOf300IndicesDrawsOneListAndCounts100Polygons)
{
    ws->Reserve(100, 3);
    FillTriangle();
    ASSERT_EQ(ws->Begin(false), 0);
    for (int i = 0; i < 100; ++i) ws->AddClippedTriangle(kFace, 0, mesh.get());
    ASSERT_EQ(ws->m_index_write - ws->m_indices, 300);
    // The counter starts at 5 to show that Flush adds its 300 / 3 = 100 polygons to the count and
    // does not overwrite it.
    device->AddPolygons(5);
    ws->Flush();
    EXPECT_FALSE(ws->m_vb_plain->Locked());
    EXPECT_EQ(Drawn(), 100u);
    EXPECT_EQ(device->GetPolygonCount(), 105u);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DirectX7WorkspaceTest, FailedLockIsReportedAndNothingIsWrittenOrDrawn)
{
    ws->Reserve(100, 3);
    FillTriangle();
    // The fault is taken by the next lock alone, which is why the second Begin further down
    // succeeds.
    dx::InjectFault(dx::FaultOp::VertexBufferLock, dx::DDERR_SURFACELOST);
    EXPECT_EQ(ws->Begin(false), 1);
    // The null pointer marks that no batch is open. The add and the Flush that follow see this and
    // do nothing, with no further harm to the workspace.
    EXPECT_EQ(ws->m_vertices, nullptr);
    ASSERT_EQ(ErrorsContaining("VBLock : "), 1u);
    ws->AddClippedTriangle(kFace, 0, mesh.get());
    EXPECT_EQ(ws->m_batch_vertex_count, 0u);
    ws->Flush();
    EXPECT_EQ(Drawn(), 0u);
    EXPECT_EQ(device->GetPolygonCount(), 0u);

    EXPECT_EQ(ws->Begin(false), 0);  // the buffer itself is fine
    ws->AddClippedTriangle(kFace, 0, mesh.get());
    ws->Flush();
    EXPECT_EQ(Drawn(), 1u);
}

TEST_F(DirectX7WorkspaceTest, OnlyTheMissingBufferIsMadeAgain)
{
    // The single fault hits the plain buffer, which is made first. The specular one is still made,
    // so one failure does not stop the other.
    dx::InjectFault(dx::FaultOp::CreateVertexBuffer, dx::DDERR_OUTOFMEMORY);
    ws->Reserve(10, 3);
    EXPECT_EQ(ErrorsContaining("CreateVertexBuffer : "), 1u);
    EXPECT_EQ(ws->m_vb_plain, nullptr);
    dx::IDirect3DVertexBuffer7* specular = ws->m_vb_specular;
    ASSERT_NE(specular, nullptr);

    // Begin makes up for a missing buffer before it locks. The specular buffer must be the same
    // object as before, not a new one.
    ASSERT_EQ(ws->Begin(false), 0);
    EXPECT_NE(ws->m_vb_plain, nullptr);
    EXPECT_EQ(ws->m_vb_specular, specular);
    ws->Flush();
}

TEST_F(DirectX7WorkspaceTest, BufferThatCannotBeMadeIsAFailedLock)
{
    // Four failures cover two attempts in Reserve and two more in Begin. After those the fault is
    // used up, so buffers can be made again further down.
    dx::InjectFault(dx::FaultOp::CreateVertexBuffer, dx::DDERR_OUTOFMEMORY, 4);
    ws->Reserve(10, 3);
    // Begin returns 1 and reports a failed lock, as it does when a buffer exists but cannot be
    // locked.
    EXPECT_EQ(ws->Begin(false), 1);
    EXPECT_EQ(ErrorsContaining("VBLock : "), 1u);
    FillTriangle();
    ws->AddClippedTriangle(kFace, 0, mesh.get());
    ws->Flush();
    EXPECT_EQ(Drawn(), 0u);

    // With both pointers null, the next Begin has to make the two buffers itself, without a new
    // Reserve.
    ws->ReleaseBuffers();
    EXPECT_EQ(ws->Begin(false), 0);  // both are made on demand
    EXPECT_NE(ws->m_vb_plain, nullptr);
    EXPECT_NE(ws->m_vb_specular, nullptr);
    ws->Flush();
}

TEST_F(DirectX7WorkspaceTest, ReleasingTheBuffersEndsTheBatch)
{
    ws->Reserve(10, 3);
    FillTriangle();
    ASSERT_EQ(ws->Begin(false), 0);
    ws->AddClippedTriangle(kFace, 0, mesh.get());
    // The triangle added so far is lost with the buffer. The write pointer becomes null, so the
    // second add is ignored and Flush finds no batch.
    ws->ReleaseBuffers();  // as when the device releases its surfaces
    ws->AddClippedTriangle(kFace, 0, mesh.get());
    EXPECT_EQ(ws->m_vertex_write, nullptr);
    ws->Flush();
    EXPECT_EQ(Drawn(), 0u);
    EXPECT_EQ(device->GetPolygonCount(), 0u);
}

TEST_F(DirectX7WorkspaceTest, FailedDrawIsReportedAndNotCounted)
{
    ws->Reserve(10, 3);
    FillTriangle();
    ASSERT_EQ(ws->Begin(false), 0);
    ws->AddClippedTriangle(kFace, 0, mesh.get());
    // The batch is filled normally and just the draw itself fails, so the polygon count must not
    // rise for triangles that never reached the target.
    dx::InjectFault(dx::FaultOp::DrawPrimitive, dx::DDERR_SURFACELOST);
    ws->Flush();
    EXPECT_EQ(ErrorsContaining("DrawIndexedPrimitiveVB : "), 1u);
    EXPECT_EQ(device->GetPolygonCount(), 0u);
}

TEST_F(DirectX7WorkspaceTest, WithoutADirect3DObjectNothingIsLockedOrDrawn)
{
    // Without this pointer no vertex buffer can be made. The Direct3D device is still set, so the
    // failure comes from the missing buffers and not from the draw.
    ws->m_d3d = nullptr;
    ws->Reserve(10, 3);
    EXPECT_EQ(ws->Begin(false), 1);
    EXPECT_EQ(ErrorsContaining("VBLock : "), 1u);
    // Flush after a failed Begin is allowed and draws nothing, so callers need not skip it.
    ws->Flush();
    EXPECT_EQ(Drawn(), 0u);
}

}  // namespace
