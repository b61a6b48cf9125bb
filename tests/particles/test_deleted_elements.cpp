// What debris chunks hold when it is deleted or moved: chunks outlive the face and group
// storage they were cut from and their lighting material, and go with their mesh.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/DeletionCases.h"
#include "ParticlesSupport.h"

using namespace particles_test;

namespace {

class DeletedElementTest : public ParticlesTest {
protected:
    KVR_ChunkManager* Chunks() { return engine->m_chunk_manager; }
};

}  // namespace

TEST_F(DeletedElementTest, ChunksDrawOnWhenTheirMeshsFacesOrGroupsMoveAndGoWithTheMesh)
{
    struct Case {
        const char* name;
        std::function<void(KVR_Mesh*&)> change;
        bool kept;  // the chunks stay and draw
    };
    const Case cases[] = {
        {"faces allocated again", [](KVR_Mesh*& m) { m->m_groups[0].AllocateFaces(2); }, true},
        {"groups merged", [](KVR_Mesh*& m) { m->MergeGroupsByMaterial(); }, true},
        {"groups merged and updated",
         [](KVR_Mesh*& m) {
             m->MergeGroupsByMaterial();
             m->Update(KVR_MESH_UPDATE_GROUPS);
         },
         true},
        {"lighting material deleted", [](KVR_Mesh*& m) { delete m->m_groups[0].m_material; }, true},
        {"mesh deleted",
         [](KVR_Mesh*& m) {
             delete m;
             m = nullptr;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chunks()->DeleteAllChunks();
        KVR_Mesh* mesh = MakeMesh(3);
        mesh->m_groups[0].m_material = new KVR_LightingMaterial(db, "paint");
        // Two chunks a face from the second face on.
        EXPECT_EQ(Chunks()->SpawnFromTree(KVR_Colour::White, mesh, 2.0f, -1, g_matrix34_identity, false), -1);
        ASSERT_EQ(Chunks()->m_chunk_count, 5u);
        c.change(mesh);
        const u32 left = c.kept ? 5u : 0u;
        EXPECT_EQ(Chunks()->m_chunk_count, left);
        EXPECT_EQ(Chunks()->m_chunks.size(), left);
        device->Clear();
        device->FinishFrame(false);
        EXPECT_EQ(device->Count("DrawTriangle"), left);
        Chunks()->Draw();
        EXPECT_EQ(device->Count("DrawTriangle"), 2 * left);
        engine->m_active = true;
        engine->ResetClock();
        engine->Tick(1.0f);
        engine->Tick(1.01f);
        delete mesh;
        EXPECT_TRUE(Chunks()->m_chunks.empty());
    }
    EXPECT_FALSE(Asserted()) << ::testing::PrintToString(Messages().errors);
}

namespace {

// The meshes that chunks have, by name, and how many chunks each.
typedef std::vector<std::pair<std::string, int>> Owners;

// Meshes with chunks spawned in turns, so that the chunks of each lie among the others',
// each chunk with an effect of its own: a and b of a database of their own, kept of the
// model's.
class ChunkOwnersTest : public DeletedElementTest {
protected:
    void Make()
    {
        Chunks()->DeleteAllChunks();
        ships = new KVR_Database("ships");
        std::swap(db, ships);
        a = MakeMesh(3, Vector3(0.0f, 0.0f, 20.0f), nullptr, "a");
        b = MakeMesh(2, Vector3(0.0f, 5.0f, 20.0f), nullptr, "b");
        std::swap(db, ships);
        kept = MakeMesh(2, Vector3(0.0f, -5.0f, 20.0f), nullptr, "kept");
        // A fraction of 1.5 gives a face one chunk, then two, in turns: a 4, kept 2, b 2.
        for (KVR_Mesh* m : {a, kept, b, a, kept})
            Chunks()->SpawnFromMesh(KVR_Colour::White, m, 1.5f, -1, g_matrix34_identity, false);
        for (KVR_Chunk* chunk : Chunks()->m_chunks)
            chunk->m_effect = new KVR_Node(Chunks()->m_database, nullptr, "effect", true);
    }

    // The number of chunks of each mesh, in list order of their first chunk. The manager's
    // count matches its list, and its database holds the effects of its chunks, no more.
    Owners ChunkOwners()
    {
        Owners owners;
        size_t effects = 0;
        for (const KVR_Chunk* chunk : Chunks()->m_chunks) {
            EXPECT_NE(chunk->m_mesh, nullptr);
            effects += chunk->m_effect != nullptr;
            if (!chunk->m_mesh) continue;
            const std::string name = chunk->m_mesh->m_name;
            auto found = std::find_if(owners.begin(), owners.end(), [&name](const auto& o) { return o.first == name; });
            if (found == owners.end())
                owners.push_back({name, 1});
            else
                ++found->second;
        }
        EXPECT_EQ(Chunks()->m_chunk_count, Chunks()->m_chunks.size());
        EXPECT_EQ(Chunks()->m_database->m_lists[KVR_LIST_NODES].size(), effects);
        return owners;
    }

    KVR_Database* ships = nullptr;
    KVR_Mesh* a = nullptr;
    KVR_Mesh* b = nullptr;
    KVR_Mesh* kept = nullptr;
};

}  // namespace

TEST_F(ChunkOwnersTest, TheChunksOfADeletedMeshGoWithTheirEffectsHoweverItIsDeleted)
{
    for (const kvr_test::DeletionWay& way : kvr_test::WaysToDelete(a, b, ships)) {
        SCOPED_TRACE(way.name);
        Make();
        ASSERT_EQ(ChunkOwners(), (Owners{{"a", 8}, {"kept", 4}, {"b", 2}}));
        way.del();
        EXPECT_EQ(ChunkOwners(), way.second_kept ? (Owners{{"kept", 4}, {"b", 2}}) : (Owners{{"kept", 4}}));
    }
    EXPECT_FALSE(Asserted()) << ::testing::PrintToString(Messages().errors);
}

TEST_F(ChunkOwnersTest, AChunksMaterialAndEffectAreOnlyLetGoOf)
{
    Make();
    KVR_Chunk* first = Chunks()->m_chunks.front();
    first->m_material = new KVR_LightingMaterial(db, "paint");
    delete first->m_material.get();
    EXPECT_EQ(first->m_material, nullptr);
    delete first->m_effect.get();
    EXPECT_EQ(first->m_effect, nullptr);
    EXPECT_EQ(Chunks()->m_chunks.front(), first);
    EXPECT_EQ(ChunkOwners(), (Owners{{"a", 8}, {"kept", 4}, {"b", 2}}));
    delete a;
    EXPECT_EQ(ChunkOwners(), (Owners{{"kept", 4}, {"b", 2}}));
}

TEST_F(ChunkOwnersTest, AChunkThatWentBeforeItsMeshIsNotToldOfIt)
{
    struct Case {
        const char* name;
        std::function<void()> drop;
        Owners left;  // before a is deleted
    };
    const Case cases[] = {
        {"ended by the clock",
         [this] {
             // The first chunk, one of a in the middle, and the newest, which is kept's.
             int i = 0;
             for (KVR_Chunk* chunk : Chunks()->m_chunks) {
                 chunk->m_life = (i == 0 || i == 9 || i == 13) ? 0.5f : 100.0f;
                 ++i;
             }
             Chunks()->Update(1.0f);
         },
         {{"a", 6}, {"kept", 3}, {"b", 2}}},
        {"dropped at the cap",
         [this] {
             // The three oldest go for the one spawned.
             g_max_chunks = 11;
             Chunks()->SpawnFromMesh(KVR_Colour::White, kept, 1.5f, 1, g_matrix34_identity, false);
         },
         {{"a", 5}, {"kept", 5}, {"b", 2}}},
        {"all deleted", [this] { Chunks()->DeleteAllChunks(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        c.drop();
        EXPECT_EQ(ChunkOwners(), c.left);
        delete a;
        Owners left = c.left;
        if (!left.empty()) left.erase(left.begin());
        EXPECT_EQ(ChunkOwners(), left);
    }
    EXPECT_FALSE(Asserted()) << ::testing::PrintToString(Messages().errors);
}
