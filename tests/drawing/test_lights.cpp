// Lights: which can be seen, and what each kind adds to the vertices of a workspace.
#include "DrawingSupport.h"

using namespace drawing_test;

namespace {

class LightTest : public EngineTest {};

TEST_F(LightTest, PointLightsAreVisibleUnlessTheirRangeIsWhollyOutsideTheView)
{
    auto* camera = new KVR_Camera(global, nullptr, "eye");
    ASSERT_EQ(engine->m_camera, camera);
    auto* point = new KVR_Point_Light(db, nullptr, "bulb");
    point->m_inner_radius = 3.0f;
    point->m_falloff = 2.0f;
    struct Case {
        f32 z;
        bool visible;
    };
    // In front, crossing the eye, behind it, beyond the far plane.
    const Case cases[] = {{50.0f, true}, {-3.0f, true}, {-50.0f, false}, {700.0f, false}};
    for (const Case& c : cases) {
        Matrix34 world = g_matrix34_identity;
        world.SetTranslation(0.0f, 0.0f, c.z);
        EXPECT_EQ(point->IsVisible(world), c.visible) << c.z;
    }
    Matrix34 behind = g_matrix34_identity;
    behind.SetTranslation(0.0f, 0.0f, -50.0f);
    EXPECT_TRUE((new KVR_Directional_Light(db, nullptr, "sun"))->IsVisible(behind));
    EXPECT_FALSE((new KVR_Spot_Light(db, nullptr, "spot"))->IsVisible(g_matrix34_identity));
}

}  // namespace
