// The build animation of a tool instance: its face limit grows with the time, and the
// look it asks for (every face drawn) and the wireframe's do not undo each other.
#include <gtest/gtest.h>

#include "KVR_GraphicsEngine.h"
#include "ToolSupport.h"

namespace {

using tool_test::ToolTest;

TEST_F(ToolTest, ABuildGrowsWithTheTimeAndEndsInTheLookTheOtherFlagsAskFor)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    ship->StartBuild();
    ASSERT_GT(ship->m_build_face_count, 20.0f);
    EXPECT_EQ(ship->m_build_speed, ship->m_build_face_count / 10.0f);

    // Four seconds in: four tenths of the faces.
    ship->m_build_start -= 4.0f;
    ship->Draw();
    EXPECT_EQ(ship->m_face_limit, static_cast<i32>(4.0f * ship->m_build_speed));
    EXPECT_EQ(ship->m_render_mode, 0);
    ASSERT_NE(ship->m_draw_model->m_lights, nullptr);
    EXPECT_EQ(ship->m_draw_model->m_lights->m_flags & KVR_NODE_NO_DESCENT, 0u) << "the lights show again";

    // Wireframe switched on during the build stays on when the build is over.
    ship->m_wireframe = 1;
    ship->m_build_start -= 7.0f;
    ship->Draw();
    EXPECT_EQ(ship->m_face_limit, -1);
    EXPECT_EQ(ship->m_render_mode, 0);
    EXPECT_EQ(ship->m_texture_material, g_graphics_engine->GetMaterial(KVR_MATERIAL_WIREFRAME));
    ship->m_wireframe = 0;
    ship->Draw();
    EXPECT_EQ(ship->m_render_mode, 3);
    EXPECT_EQ(ship->m_texture_material, nullptr);

    // A build started while cloaked keeps the cloak's material.
    ship->ToggleCloak();
    ship->StartBuild();
    ship->m_build_start -= 1.0f;
    ship->Draw();
    EXPECT_EQ(ship->m_render_mode, 0);
    EXPECT_EQ(ship->m_texture_material, tool_->m_cloak_material);
    ship->ToggleCloak();
}

}  // namespace
