// Object files read while the multi-resolution switch is on: the meshes are multi-resolution
// meshes, built when a component is there and whole as read when it is not; written again
// they read back as meshes.
#include "MRMSupport.h"

using namespace mrm_test;

namespace {

// Each test writes plain meshes made by Plain to a temporary file, reads them back through Load
// with the switch on or off, and checks the result with ExpectStrip. The element type passed to
// ExpectStrip tells which class the reader made. The component installed by MRMTest::SetUp builds
// during the read unless a test removes it first.
class MRMFileTest : public MRMTest {
protected:
    // A file of the mesh "top" (a strip of two faces) with the child mesh "leaf" (one face).
    std::string WriteModel()
    {
        const std::string path = dir / "model.vxo";
        KVR_Database* source = new KVR_Database("source");
        KVR_Mesh* top = Plain(source, nullptr, "top", 2);
        Plain(source, top, "leaf", 1);
        KVR_BinaryFileStream s;
        EXPECT_EQ(s.OpenWrite(path.c_str()), 0);
        EXPECT_EQ(s.WriteDatabase(source, top), 0);
        s.Close();
        // The source goes before anything is read, so a later check can only see what came out of
        // the file.
        delete source;
        return path;
    }

    // Makes one group of `faces` faces over faces + 2 vertices, with one texture coordinate per
    // vertex: two faces give vertices 0 to 3 and the faces (0, 1, 2) and (1, 2, 3).
    static KVR_Mesh* Plain(KVR_Database* d, KVR_Node* parent, const char* name, int faces)
    {
        auto* m = new KVR_Mesh(d, parent, name);
        const std::vector<Vector3> p = StripPositions(faces);
        EXPECT_EQ(m->Allocate(1, static_cast<int>(p.size()), static_cast<int>(p.size())), 0);
        for (size_t i = 0; i < p.size(); ++i) {
            m->m_positions[i] = p[i];
            // Multiples of 0.125 are exact in binary, so ExpectStrip can compare them with
            // EXPECT_EQ after the round trip.
            m->m_uvs[i] = Vector2(0.125f * static_cast<f32>(i), 0.5f);
        }
        m->m_groups[0].AllocateFaces(static_cast<u32>(faces));
        for (int f = 0; f < faces; ++f)
            m->m_groups[0].SetFace(static_cast<u32>(f), static_cast<u16>(f), static_cast<u16>(f + 1),
                                   static_cast<u16>(f + 2));
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        return m;
    }

    // The switch is on only for the read and goes off again before returning, whether or not the
    // load gave a model. A failed load returns null, which callers must check.
    KVR_Database* Load(const std::string& path, bool mrm)
    {
        engine->SetMRMEnabled(mrm);
        KVR_Database* model = engine->LoadObjectFile(path.c_str(), "VXO", 1.0f);
        engine->SetMRMEnabled(false);
        return model;
    }

    // The ASSERT lines leave only this helper, so the calling test goes on after a failure here.
    // The type is checked before the cast, which suits both classes because a multi-resolution
    // mesh is a KVR_Mesh.
    static void ExpectStrip(KVR_Node* node, int type, u32 faces)
    {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetType(), type);
        auto* m = static_cast<KVR_Mesh*>(node);
        ASSERT_EQ(m->m_vertex_count, faces + 2);
        EXPECT_EQ(m->m_face_count, faces);
        for (u32 i = 0; i < m->m_vertex_count; ++i) {
            EXPECT_EQ(m->m_positions[i].x, static_cast<f32>(i));
            EXPECT_EQ(m->m_uvs[i].x, 0.125f * static_cast<f32>(i));
        }
        // The last corner of the last face: for two faces, face 1 is (1, 2, 3) and ends at vertex
        // 3.
        EXPECT_EQ(m->m_groups[0].m_faces[faces - 1].vertex[2], faces + 1);
    }

    kvr_test::TempDir dir{"mrm-test"};
};

TEST_F(MRMFileTest, WithoutAComponentTheMeshesAreWholeAndTheirUpdateFails)
{
    // This has to come before the load, because meshes are built while the file is read.
    engine->m_mrm_component = nullptr;
    KVR_Database* model = Load(WriteModel(), true);
    ASSERT_NE(model, nullptr);
    // Reading without a component is no error; the failed build shows only in the result of
    // Update.
    EXPECT_TRUE(Messages().errors.empty());
    KVR_Node* top = model->m_root;
    ExpectStrip(top, KVR_ELEMENT_MRM_MESH, 2);
    ExpectStrip(top->m_first_child, KVR_ELEMENT_MRM_MESH, 1);
    for (KVR_Node* n : {top, top->m_first_child}) {
        auto* m = static_cast<KVR_Mesh_MRM*>(n);
        EXPECT_EQ(m->m_mrm, nullptr);
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 1);
        EXPECT_EQ(m->m_mrm, nullptr);
    }
    // The failed updates above must have left the mesh's own arrays as they were.
    ExpectStrip(top, KVR_ELEMENT_MRM_MESH, 2);

    // Written again, they read back (with the switch off) as the meshes they are.
    const std::string again = dir / "again.vxo";
    {
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenWrite(again.c_str()), 0);
        ASSERT_EQ(s.WriteDatabase(model, top), 0);
        s.Close();
    }
    // With the switch off both nodes come back as KVR_ELEMENT_MESH, so the file does not record
    // that they were multi-resolution meshes when written.
    KVR_Database* reread = Load(again, false);
    ASSERT_NE(reread, nullptr);
    ExpectStrip(reread->m_root, KVR_ELEMENT_MESH, 2);
    ExpectStrip(reread->m_root->m_first_child, KVR_ELEMENT_MESH, 1);
}

TEST_F(MRMFileTest, WithAComponentTheMeshesAreBuiltWhileReadingAndOnlyWhileTheSwitchIsOn)
{
    const std::string path = WriteModel();
    KVR_Database* model = Load(path, true);
    ASSERT_NE(model, nullptr);
    // One build for "top" and one for "leaf", both made by the load without a call to Update here.
    EXPECT_EQ(component.builds, 2);
    auto* top = static_cast<KVR_Mesh_MRM*>(model->m_root);
    ExpectStrip(top, KVR_ELEMENT_MRM_MESH, 2);
    ASSERT_NE(top->m_mrm, nullptr);
    EXPECT_EQ(top->m_positions, top->m_mrm->state->positions);
    // Two faces make a base of one face and one record, so level 1 is the full mesh.
    EXPECT_EQ(top->m_mrm->state->level, 1u);
    // The component keeps the description of its last build, so the child is built after its
    // parent.
    EXPECT_STREQ(component.description.name, "leaf");

    KVR_Database* off = Load(path, false);
    ASSERT_NE(off, nullptr);
    ExpectStrip(off->m_root, KVR_ELEMENT_MESH, 2);
    EXPECT_EQ(component.builds, 2);
}

}  // namespace

TEST_F(MRMFileTest, TextureAnimationsBindToMultiResolutionMeshes)
{
    // The channel sits in the global database under the name that the binding below uses.
    auto* scroll = new AnimationChannel<Vector2>(engine->m_global_database, "scroll", 2);
    scroll->m_duration = 3.0f;
    const std::string path = dir / "animated.vxo";
    {
        KVR_Database* source = new KVR_Database("source");
        KVR_Mesh* top = Plain(source, nullptr, "top", 2);
        // The bindings are a global list that outlives a test, so it is emptied before use and
        // again at the end.
        g_texture_animation_bindings.clear();
        g_texture_animation_bindings.push_back({top, "scroll", 0.5f});
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenWrite(path.c_str()), 0);
        ASSERT_EQ(s.WriteDatabase(source, top), 0);
        s.Close();
        delete source;
    }
    // Binding must work on a multi-resolution mesh that was never built.
    engine->m_mrm_component = nullptr;
    KVR_Database* model = Load(path, true);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->m_root->GetType(), KVR_ELEMENT_MRM_MESH);
    ASSERT_EQ(model->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
    auto* copy = static_cast<AnimationChannel<Vector2>*>(model->m_lists[KVR_LIST_ANIMATION_CHANNELS].front());
    // The channel in the model drives the mesh that was read, not the deleted source mesh, and
    // keeps the binding's offset of 0.5.
    EXPECT_EQ(copy->m_target_object, model->m_root);
    EXPECT_EQ(copy->m_time_offset, 0.5f);
    g_texture_animation_bindings.clear();
}

// A file holds a multi-resolution mesh as read, whatever level it shows (a reader with a
// component builds the levels again): saved at any level it is the file its model saves as
// plain meshes, read back and saved again it is that file still, and each save leaves the
// level shown as it was.
TEST_F(MRMFileTest, SavesHoldEveryFaceWhateverLevelIsShown)
{
    const auto save = [this](KVR_Database* model, const std::string& file) {
        KVR_BinaryFileStream s;
        EXPECT_EQ(s.OpenWrite(file.c_str()), 0);
        EXPECT_EQ(s.WriteDatabase(model, model->m_root), 0);
        s.Close();
        return kvr_test::ReadFileBytes(file);
    };
    std::string file = dir / "ship.vxo";
    {
        KVR_Database* source = new KVR_Database("source");
        KVR_Node* ship = new KVR_Node(source, nullptr, "ship", true);
        KVR_Node* geometry = new KVR_LODControlNode(source, ship, "geometry");
        Plain(source, geometry, "lod0", 2);
        Plain(source, geometry, "lod1", 5);
        save(source, file);
        delete source;
    }
    KVR_Database* plain = Load(file, false);
    ASSERT_NE(plain, nullptr);
    // The reference is the plain model after one read and save, so both sides of the later
    // comparison have been through the reader.
    const std::vector<u8> want = save(plain, dir / "plain.vxo");
    // Without this, saves that all came out empty would compare as equal.
    ASSERT_FALSE(want.empty());

    MakeCamera();
    engine->m_mrm_detail = 0.001f;  // level 1
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        KVR_Database* model = Load(file, true);
        ASSERT_NE(model, nullptr);
        auto* shown = static_cast<KVR_Mesh_MRM*>(model->FindElement("lod1", KVR_LIST_NODES));
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->GetType(), KVR_ELEMENT_MRM_MESH);
        ASSERT_NE(shown->m_mrm, nullptr);
        // "lod1" has five faces and is read at level 4; this draw takes it down to level 1 before
        // the save.
        shown->DrawWithMatrix(kvr_test::Translation(0, 0, 10));
        ASSERT_EQ(shown->m_mrm->state->level, 1u);
        Messages().Clear();
        // The next round reads this file, so round 1 checks a file saved from a multi-resolution
        // model.
        file = dir / ("saved" + std::to_string(round) + ".vxo");
        // Only two of the five faces are shown here, so equal bytes prove that the hidden ones
        // were written too.
        EXPECT_EQ(save(model, file), want);
        EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
        EXPECT_EQ(shown->m_mrm->state->level, 1u);
        EXPECT_EQ(shown->m_face_count, 2u);
    }
}
