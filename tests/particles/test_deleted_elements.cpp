// What debris chunks hold when it is deleted or moved: chunks outlive the face and group
// storage they were cut from and their lighting material, and go with their mesh.
#include <functional>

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
