// An animated model file loaded into an instance and played by the engine clock: the
// recording device receives the triangle where the keys put it.
#include <cmath>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "InstancesSupport.h"

using namespace instances_test;

namespace {

// The screen vertex of view-space point p by the fixture camera's projection (near 1,
// far 600, vertical field of view pi/4, 640 x 480).
Vector3 ScreenOf(const Vector3& p)
{
    const f32 t = std::tan(0.3926991f), a = 0.75f;
    const f32 w = 2.0f * t * p.z;
    return Vector3(639.0f * (a * p.x + t * p.z) / w, 479.0f * (-p.y + t * p.z) / w, 0.0f);
}

class EndToEndTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        device->m_workspace = new KVR_WorkspaceSoftware;
        device->m_lighting_functions[0] = ComputeVertexColoursAmbient;
        device->m_lighting_functions[1] = ComputeVertexColoursDiffuse;
        device->m_lighting_functions[2] = ComputeVertexColoursSpecular;
        engine->m_current_head = 0;
        engine->m_active = true;
        glow = new KVR_LightingMaterial(engine->m_global_database, "glow", 0, KVR_Colour::Black,
                                        KVR_Colour(1.0f, 0.5f, 0.0f), KVR_Colour::White, 2.0f);
    }

    // VXO\<name>.vxo: a node "body" holding the triangle (-1, -1), (1, -1), (0, 1), whose
    // four keys over four seconds move it 2 further along x each.
    void WriteModel(const char* name)
    {
        std::filesystem::create_directory("VXO");
        KVR_Database* source = new KVR_Database("source");
        KVR_Node* body = new KVR_Node(source, nullptr, "body", false);
        KVR_Mesh* mesh = new KVR_Mesh(source, body, "tri");
        ASSERT_EQ(mesh->Allocate(1, 3, 3), 0);
        const Vector3 p[3] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
        for (int i = 0; i < 3; ++i) {
            mesh->m_positions[i] = p[i];
            mesh->m_uvs[i] = Vector2(0.0f, 0.0f);
        }
        mesh->m_groups[0].AllocateFaces(1, glow);
        mesh->m_groups[0].SetFace(0, 0, 1, 2);
        ASSERT_EQ(mesh->Update(KVR_MESH_UPDATE_ALL), 0);
        auto* channel = new AnimationChannel<Matrix34>(source, "body", 4);
        for (int i = 0; i < 4; ++i) channel->SetValue(i, Translation(2.0f * static_cast<f32>(i), 0.0f, 0.0f));
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenWrite((std::string("VXO/") + name + ".vxo").c_str()), 0);
        ASSERT_EQ(s.WriteDatabase(source, body), 0);
        s.Close();
    }

    // The triangle's screen vertices drawn since the device was last cleared.
    std::vector<KVR_TLVertex> Drawn() const { return device->Vertices("DrawTriangle"); }

    KVR_LightingMaterial* glow = nullptr;
};

}  // namespace

TEST_F(EndToEndTest, AnAnimatedModelFileDrawsItsVerticesWhereTheKeysPutThem)
{
    kvr_test::TempCurrentDir dir("instances-test");
    ASSERT_TRUE(dir.entered());
    WriteModel("mover");

    engine->ResetClock();
    ASSERT_EQ(engine->Tick(0.0f), 0);
    KVR_Instance inst(engine->GetTime());
    inst.LoadModel("mover");
    ASSERT_NE(inst.m_model, nullptr);
    EXPECT_EQ(inst.m_draw_model, inst.m_model);  // there is no device variant
    EXPECT_EQ(engine->m_instances.front(), &inst);
    inst.SetPosition(Vector3(0.0f, 0.0f, 20.0f));
    Messages().Clear();

    // Animation time 0.5, 1.5, 2.5, 3.5 and, looping, 4.5: keys 0, 1, 2, 3, 0.
    const struct {
        f32 time;
        f32 shift;
    } frames[] = {{0.5f, 0.0f}, {1.5f, 2.0f}, {2.5f, 4.0f}, {3.5f, 6.0f}, {4.5f, 0.0f}};
    const Vector3 rest[3] = {{-1, -1, 20}, {1, -1, 20}, {0, 1, 20}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.time);
        ASSERT_EQ(engine->Tick(f.time), 0);
        device->Clear();
        inst.Render(camera);
        const std::vector<KVR_TLVertex> drawn = Drawn();
        ASSERT_EQ(drawn.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const Vector3 want = ScreenOf(rest[i] + Vector3(f.shift, 0.0f, 0.0f));
            EXPECT_NEAR(drawn[static_cast<size_t>(i)].x, want.x, 1e-2f) << i;
            EXPECT_NEAR(drawn[static_cast<size_t>(i)].y, want.y, 1e-2f) << i;
        }
        EXPECT_EQ(inst.m_drawn, 1);
    }
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
}
