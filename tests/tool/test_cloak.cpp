// The cloak: moving bands of opacity over the cloaked object's vertices (finite on a flat
// model), the sweep of the shared cloak material, and that material given back as it was
// when the last cloaked object stops or goes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "KVR_Database.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_TextureMaterial.h"
#include "KVR_VertexLightingGroup.h"
#include "ToolSupport.h"

namespace {

using tool_test::ToolTest;

// A mesh whose database has the given box, its vertices at the points.
struct BandModel {
    KVR_Database* db = nullptr;
    KVR_Mesh* mesh = nullptr;

    BandModel(const Vector3& min, const Vector3& max, const std::vector<Vector3>& points)
    {
        db = new KVR_Database("bands");
        mesh = new KVR_Mesh(db, nullptr, "hull");
        EXPECT_EQ(mesh->Allocate(1, static_cast<int>(points.size()), static_cast<int>(points.size())), 0);
        for (size_t i = 0; i < points.size(); ++i) mesh->m_positions[i] = points[i];
        db->m_root = mesh;
        db->m_box.min = min;
        db->m_box.max = max;
    }

    std::vector<f32> Factors() const
    {
        std::vector<f32> factors(mesh->m_vertex_count, -1.0f);
        CloakVertexCallback(mesh, factors.data(), reinterpret_cast<std::uintptr_t>(db->m_root.get()));
        return factors;
    }
};

class CloakTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        g_cloak_step = 0.001f;
        g_cloak_time = 0.0f;
    }
    void TearDown() override
    {
        g_cloak_step = 0.001f;
        g_cloak_time = 0.0f;
        ToolTest::TearDown();
    }
};

TEST_F(CloakTest, BandsFollowTheBoxAndAFlatAxisCountsAsAUnitLength)
{
    ASSERT_EQ(Start(), 0u);
    struct Case {
        Vector3 min, max, point;
        f32 time;
        f32 factor;
    };
    // Worked by hand from the bands' formula.
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, 0.0f, 0.5068455f},
        {{0, 0, 0}, {2, 1, 1}, {1, 0.5f, 0.25f}, 1.0f, 0.0907489f},
        // Flat along z, and a box that is a single point: the missing extents are 1.
        {{0, 0, 0}, {1, 1, 0}, {0, 0, 0}, 0.0f, 0.5068455f},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.0f, 0.5068455f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "box max " << c.max.x << " " << c.max.y << " " << c.max.z);
        g_cloak_time = c.time;
        BandModel model(c.min, c.max, {c.point});
        EXPECT_NEAR(model.Factors()[0], c.factor, 1e-5f);
    }

    // A flat model's vertices off its plane still give opacities, never NaN.
    g_cloak_time = 0.3f;
    BandModel flat({-1, -1, 0}, {1, 1, 0}, {{-1, -1, 0}, {1, 1, 0.5f}, {0.3f, -0.2f, -2.0f}});
    for (f32 f : flat.Factors()) {
        EXPECT_TRUE(std::isfinite(f));
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }
}

TEST_F(CloakTest, CloakedObjectsSweepTheSharedOpacityAndTheLastToStopGivesItBack)
{
    ASSERT_EQ(Start(), 0u);
    KVR_TextureMaterial* shared = tool_->m_cloak_material;
    ASSERT_NE(shared, nullptr);
    shared->m_opacity = 0.25f;
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");

    logo->ToggleCloak();
    logo->Draw();
    logo->Draw();
    EXPECT_NEAR(shared->m_opacity, 0.252f, 1e-6f);
    EXPECT_NEAR(g_cloak_time, 0.2f, 1e-6f);
    EXPECT_EQ(g_graphics_engine->m_vertex_callback, nullptr);
    // Two cloaked objects step it twice a frame.
    ship->ToggleCloak();
    tool_->DrawInstances();
    EXPECT_NEAR(shared->m_opacity, 0.254f, 1e-6f);

    // One still cloaked: the sweep goes on where it is.
    logo->ToggleCloak();
    EXPECT_NEAR(shared->m_opacity, 0.254f, 1e-6f);
    EXPECT_EQ(logo->m_texture_material, tool_->m_cloak_material) << "until it is drawn again";
    logo->Draw();
    EXPECT_EQ(logo->m_texture_material, nullptr);
    EXPECT_NEAR(shared->m_opacity, 0.254f, 1e-6f);
    ship->ToggleCloak();
    EXPECT_EQ(shared->m_opacity, 0.25f);

    // The flag set without the toggle counts the same once the object is drawn, and an
    // object deleted while cloaked ends its cloak.
    shared->m_opacity = 0.5f;
    ship->m_cloak = 1;
    ship->Draw();
    EXPECT_NEAR(shared->m_opacity, 0.501f, 1e-6f);
    ASSERT_EQ(tool_->GetCurrentInstance(), ship);
    tool_->DeleteCurrentInstance(false);
    EXPECT_EQ(shared->m_opacity, 0.5f);
}

TEST_F(CloakTest, TheSweepTurnsAtEitherEndOfTheRange)
{
    ASSERT_EQ(Start(), 0u);
    KVR_TextureMaterial* shared = tool_->m_cloak_material;
    ASSERT_NE(shared, nullptr);
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    logo->ToggleCloak();
    shared->m_opacity = 0.9995f;
    logo->Draw();
    EXPECT_EQ(shared->m_opacity, 1.0f);
    EXPECT_EQ(g_cloak_step, -0.001f);
    logo->Draw();
    EXPECT_NEAR(shared->m_opacity, 0.999f, 1e-6f);
    shared->m_opacity = 0.0005f;
    logo->Draw();
    EXPECT_EQ(shared->m_opacity, 0.0f);
    EXPECT_EQ(g_cloak_step, 0.001f);
    logo->ToggleCloak();
}

TEST_F(CloakTest, ACloakedObjectIsDrawnInBandsOfOpacity)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    ship->SetPosition({0.0f, 0.0f, 60.0f});
    // Lit as the DirectX 7 device lights, which puts the opacity into the vertex alpha.
    Head0()->m_lighting_functions[0] = ComputeVertexColoursAmbient;
    Head0()->m_lighting_functions[1] = ComputeVertexColoursDiffuse;
    Head0()->m_lighting_functions[2] = ComputeVertexColoursSpecular;
    auto alphas = [&] {
        Head0()->Clear();
        ship->Draw();
        std::set<u32> seen;
        for (const kvr_test::DeviceCall& c : Head0()->m_calls)
            if (c.slot.rfind("DrawTriangle", 0) == 0)
                for (const KVR_TLVertex& v : c.vertices) seen.insert(v.colour >> 24);
        return seen;
    };
    const std::set<u32> plain = alphas();
    ASSERT_FALSE(plain.empty()) << "the ship is drawn";
    ship->ToggleCloak();
    EXPECT_GT(alphas().size(), plain.size());
    ship->ToggleCloak();
}

}  // namespace
