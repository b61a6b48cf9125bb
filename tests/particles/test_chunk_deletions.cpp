// Deletions that a chunk's going starts: a holder of a chunk's effect that deletes meshes or
// every chunk when the effect goes, while the chunk list is walked or a mesh spawned from.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ParticlesSupport.h"
#include "support/EffectWatcher.h"

using namespace particles_test;

namespace {

class ChunkDeletionTest : public ParticlesTest {
protected:
    void SetUp() override
    {
        ParticlesTest::SetUp();
        chunks = engine->m_chunk_manager;
        ASSERT_NE(chunks, nullptr);
        chunks->DeleteAllChunks();
    }

    // An effect of the manager's database for the chunk, watched by a holder that runs action
    // when it goes.
    EffectWatcher& WatchEffect(KVR_Chunk* chunk, std::function<void()> action)
    {
        chunk->m_effect = new KVR_Node(chunks->m_database, nullptr, "effect", true);
        watchers.emplace_back(std::make_unique<EffectWatcher>(chunk->m_effect.get(), std::move(action)));
        return *watchers.back();
    }

    // The manager's count matches its list, every chunk has a mesh that is not `gone`, and its
    // database holds the effects of its chunks, no more.
    void ExpectWhole(const void* gone = nullptr)
    {
        size_t effects = 0;
        for (const KVR_Chunk* chunk : chunks->m_chunks) {
            EXPECT_NE(chunk->m_mesh, nullptr);
            EXPECT_NE(static_cast<const void*>(chunk->m_mesh.get()), gone);
            effects += chunk->m_effect != nullptr;
        }
        EXPECT_EQ(chunks->m_chunk_count, chunks->m_chunks.size());
        EXPECT_EQ(chunks->m_database->m_lists[KVR_LIST_NODES].size(), effects);
    }

    KVR_ChunkManager* chunks = nullptr;
    KVR_Mesh* kept_ = nullptr;
    std::vector<std::unique_ptr<EffectWatcher>> watchers;
};

}  // namespace

// The chunk whose effect goes still had its mesh: deleting that mesh told the chunk, which
// took itself out of the list a second time.
TEST_F(ChunkDeletionTest, AChunkWhoseEffectsHolderDeletesItsMeshGoesOnce)
{
    struct Case {
        const char* name;
        std::function<void()> end;  // ends the first chunk of `mesh`
        size_t left;                // chunks of `kept`
    };
    const Case cases[] = {
        {"its life ends",
         [this] {
             chunks->m_chunks.front()->m_life = 0.5f;
             chunks->Update(1.0f);
         },
         2},
        {"all chunks are deleted", [this] { chunks->DeleteAllChunks(); }, 0},
        {"the oldest goes at the cap",
         [this] {
             g_max_chunks = static_cast<u32>(chunks->m_chunk_count) - 1;
             chunks->SpawnFromMesh(KVR_Colour::White, kept_, 1.0f, 2, g_matrix34_identity, false);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunks->DeleteAllChunks();
        KVR_Mesh* mesh = MakeMesh(3, Vector3(0, 0, 20), nullptr, "mesh");
        kept_ = MakeMesh(3, Vector3(0, 5, 20), nullptr, "kept");
        chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, -1, g_matrix34_identity, false);
        chunks->SpawnFromMesh(KVR_Colour::White, kept_, 1.0f, -1, g_matrix34_identity, false);
        ASSERT_EQ(chunks->m_chunk_count, 4u);
        for (KVR_Chunk* chunk : chunks->m_chunks) chunk->m_life = 100.0f;
        KVR_Mesh* gone = mesh;
        EffectWatcher& watcher = WatchEffect(chunks->m_chunks.front(), [&mesh] {
            delete mesh;
            mesh = nullptr;
        });
        c.end();
        EXPECT_EQ(watcher.m_told, 1);
        EXPECT_EQ(mesh, nullptr);
        EXPECT_EQ(chunks->m_chunks.size(), c.left);
        ExpectWhole(gone);
        delete mesh;
    }
    EXPECT_FALSE(Asserted()) << ::testing::PrintToString(Messages().errors);
}

// A walk of the chunk list whose step deletes a chunk goes on past whatever that deletion
// took: the next chunk, others further on, or every chunk.
TEST_F(ChunkDeletionTest, TheClockWalksOnPastTheChunksADeletionTakes)
{
    struct Case {
        const char* name;
        std::function<void(KVR_Mesh* kept, KVR_Mesh* other)> action;
        std::vector<std::string> left;  // the meshes of the chunks left, oldest first
    };
    const Case cases[] = {
        {"every chunk is deleted", [this](KVR_Mesh*, KVR_Mesh*) { chunks->DeleteAllChunks(); }, {}},
        {"the mesh of the next chunks is deleted", [](KVR_Mesh*, KVR_Mesh* other) { delete other; }, {"kept", "kept"}},
        {"nothing else goes", [](KVR_Mesh*, KVR_Mesh*) {}, {"other", "other", "kept", "kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunks->DeleteAllChunks();
        KVR_Mesh* first = MakeMesh(2, Vector3(0, 0, 20), nullptr, "first");
        KVR_Mesh* other = MakeMesh(3, Vector3(0, 5, 20), nullptr, "other");
        KVR_Mesh* kept = MakeMesh(3, Vector3(0, -5, 20), nullptr, "kept");
        for (KVR_Mesh* m : {first, other, kept})
            chunks->SpawnFromMesh(KVR_Colour::White, m, 1.0f, -1, g_matrix34_identity, false);
        ASSERT_EQ(chunks->m_chunk_count, 5u);
        for (KVR_Chunk* chunk : chunks->m_chunks) chunk->m_life = 100.0f;
        // The first chunk ends, and the walk is then at the next, which is other's.
        chunks->m_chunks.front()->m_life = 0.5f;
        EffectWatcher& watcher = WatchEffect(chunks->m_chunks.front(), [&c, kept, other] { c.action(kept, other); });
        chunks->Update(1.0f);
        EXPECT_EQ(watcher.m_told, 1);
        std::vector<std::string> left;
        for (const KVR_Chunk* chunk : chunks->m_chunks) left.push_back(chunk->m_mesh ? chunk->m_mesh->m_name : "");
        EXPECT_EQ(left, c.left);
        // Every chunk the walk reached moved.
        for (const KVR_Chunk* chunk : chunks->m_chunks) EXPECT_FLOAT_EQ(chunk->m_life, 99.0f);
        ExpectWhole();
    }
    EXPECT_FALSE(Asserted()) << ::testing::PrintToString(Messages().errors);
}

// Spawning deletes the oldest chunks past the cap; when that deletes the mesh spawned from,
// spawning stops, and so does the walk of the tree that holds it.
TEST_F(ChunkDeletionTest, SpawningStopsWhenTheCapsDeletionsTakeItsMesh)
{
    struct Case {
        const char* name;
        bool oldest_of_the_mesh;  // the oldest chunk is one of the mesh spawned from
        bool from_tree;
    };
    const Case cases[] = {
        {"from a mesh, the oldest chunk another's", false, false},
        {"from a mesh, the oldest chunk its own", true, false},
        {"from a tree, the oldest chunk another's", false, true},
        {"from a tree, the oldest chunk its own", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunks->DeleteAllChunks();
        g_max_chunks = 3000;
        KVR_Node* root = new KVR_Node(db, nullptr, "root", false);
        KVR_Mesh* sibling = MakeMesh(3, Vector3(0, 5, 20), root, "sibling");
        KVR_Mesh* mesh = MakeMesh(4, Vector3(0, 0, 20), root, "mesh");  // walked first
        KVR_Mesh* kept = MakeMesh(3, Vector3(0, -5, 20), nullptr, "kept");
        chunks->SpawnFromMesh(KVR_Colour::White, c.oldest_of_the_mesh ? mesh : kept, 1.0f, -1, g_matrix34_identity,
                              false);
        chunks->SpawnFromMesh(KVR_Colour::White, kept, 1.0f, -1, g_matrix34_identity, false);
        const u32 before = chunks->m_chunk_count;
        ASSERT_EQ(before, c.oldest_of_the_mesh ? 5u : 4u);
        KVR_Mesh* gone = mesh;
        EffectWatcher& watcher = WatchEffect(chunks->m_chunks.front(), [&mesh] {
            delete mesh;
            mesh = nullptr;
        });
        // From the first chunk spawned on, the cap is passed.
        g_max_chunks = before - 1;
        if (c.from_tree) {
            ASSERT_EQ(root->m_first_child, mesh);
            EXPECT_EQ(chunks->SpawnFromTree(KVR_Colour::White, root, 1.0f, -1, g_matrix34_identity, false), 0);
        } else {
            // Face 1 makes the first chunk, before which the oldest goes.
            EXPECT_EQ(chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, 4, g_matrix34_identity, false), 2);
        }
        EXPECT_EQ(watcher.m_told, 1);
        EXPECT_EQ(mesh, nullptr);
        ExpectWhole(gone);
        // Nothing was made from the mesh once it went, and the tree's walk ended with it.
        if (c.from_tree) {
            size_t of_sibling = 0;
            for (const KVR_Chunk* chunk : chunks->m_chunks) of_sibling += chunk->m_mesh == sibling;
            EXPECT_EQ(of_sibling, 0u);
        }
        delete mesh;
        delete sibling;
        delete root;
    }
    EXPECT_FALSE(Asserted()) << ::testing::PrintToString(Messages().errors);
}

// A shattered instance destroyed by a holder its spawning tells: the rest of its tree is still
// placed where the instance was.
TEST_F(ChunkDeletionTest, AnInstanceDestroyedWhileItShattersPlacesTheRestOfItsTreeWhereItWas)
{
    struct Case {
        const char* name;
        bool another;  // another instance made in its place, elsewhere
    };
    const Case cases[] = {{"destroyed", false}, {"destroyed and another made", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunks->DeleteAllChunks();
        KVR_Database* model = new KVR_Database("model");
        std::swap(db, model);
        KVR_Mesh* root = MakeMesh(3, Vector3(0, 0, 20), nullptr, "root");
        KVR_Mesh* child = MakeMesh(3, Vector3(0, 0, 20), root, "child");
        std::swap(db, model);
        model->m_root = root;
        KVR_Mesh* filler = MakeMesh(3, Vector3(0, 5, 20), nullptr, "filler");
        chunks->SpawnFromMesh(KVR_Colour::White, filler, 1.0f, -1, g_matrix34_identity, false);
        ASSERT_EQ(chunks->m_chunk_count, 2u);

        KVR_Instance* instance = new KVR_Instance(0.0f);
        instance->SetDrawModel(model);
        Matrix34 placement = g_matrix34_identity;
        placement.SetTranslation(100.0f, 0.0f, 0.0f);
        instance->SetMatrix(placement);
        std::unique_ptr<KVR_Instance> made;
        EffectWatcher& watcher = WatchEffect(chunks->m_chunks.front(), [&] {
            delete instance;
            instance = nullptr;
            if (!c.another) return;
            made = std::make_unique<KVR_Instance>(0.0f);
            Matrix34 elsewhere = g_matrix34_identity;
            elsewhere.SetTranslation(0.0f, 500.0f, 0.0f);
            made->SetMatrix(elsewhere);
        });
        g_shatter_face_fraction = 1.0f;
        g_max_chunks = 1;
        instance->Shatter(KVR_Colour::Red, false, -1);
        EXPECT_EQ(watcher.m_told, 1);
        EXPECT_EQ(instance, nullptr);
        // The newest chunks are the child's, at its faces 1 and 2, one unit apart.
        size_t of_child = 0;
        for (const KVR_Chunk* chunk : chunks->m_chunks) {
            if (chunk->m_mesh != child) continue;
            ++of_child;
            const f32 face = static_cast<f32>(chunk->m_face.vertex[0] / 3);
            const Vector3 at = chunk->m_transform.GetTranslation();
            EXPECT_NEAR(at.x, 100.0f + face, 1e-4f);
            EXPECT_NEAR(at.y, 0.0f, 1e-4f);
            EXPECT_NEAR(at.z, 20.0f, 1e-4f);
        }
        EXPECT_EQ(of_child, 2u);
        ExpectWhole();
        chunks->DeleteAllChunks();
        delete model;
        delete filler;
    }
    EXPECT_FALSE(Asserted()) << ::testing::PrintToString(Messages().errors);
}

// A holder told of the effect of a chunk the manager deletes (at the end of its life, at the
// cap, or with all of them) cannot delete the manager, whose walk of its list goes on once the
// holder returns.
TEST_F(ChunkDeletionTest, TheManagerDeletedWhileItDeletesAChunkEndsTheProgramWithAReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> end;  // ends the oldest chunk
    };
    const Case cases[] = {
        {"its life ends",
         [this] {
             chunks->m_chunks.front()->m_life = 0.5f;
             chunks->Update(1.0f);
         }},
        {"all chunks are deleted", [this] { chunks->DeleteAllChunks(); }},
        {"the oldest goes at the cap",
         [this] {
             g_max_chunks = static_cast<u32>(chunks->m_chunk_count) - 1;
             chunks->SpawnFromMesh(KVR_Colour::White, kept_, 1.0f, 2, g_matrix34_identity, false);
         }},
    };
    kept_ = MakeMesh(3, Vector3(0, 5, 20), nullptr, "kept");
    chunks->SpawnFromMesh(KVR_Colour::White, kept_, 1.0f, -1, g_matrix34_identity, false);
    ASSERT_EQ(chunks->m_chunk_count, 2u);
    for (KVR_Chunk* chunk : chunks->m_chunks) chunk->m_life = 100.0f;
    EffectWatcher& watcher = WatchEffect(chunks->m_chunks.front(), [this] {
        delete engine->m_chunk_manager;
        engine->m_chunk_manager = nullptr;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.end(), "Chunk manager deleted while it deletes a chunk");
    }
    watcher.m_action = nullptr;
}
