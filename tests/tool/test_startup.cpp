// The tool's start-up on recording devices: the content it loads, its instances and their
// order, the drawing order of one frame, and what the tool leaves behind when it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "KVR_Camera.h"
#include "KVR_ChunkManager.h"
#include "KVR_Database.h"
#include "KVR_Light.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Random.h"
#include "ToolSupport.h"

namespace {

using tool_test::ToolDevice;
using tool_test::ToolTest;

// The instance list runs newest first, so the logo at the front was placed after the light at the
// back, and the newest one is current. Several tests below rely on this order when they take
// front() for the logo and back() for the light.
TEST_F(ToolTest, StartUpPlacesTheLogoInFrontOfTheLightOverTheStars)
{
    ASSERT_EQ(Start(), 0u);
    EXPECT_EQ(g_tool, tool_);
    ASSERT_EQ(tool_->m_instances.size(), 2u);
    KVR_Tool_Instance* logo = tool_->m_instances.front();
    KVR_Tool_Instance* light = tool_->m_instances.back();
    EXPECT_EQ(tool_->GetCurrentInstance(), logo);
    ASSERT_NE(logo->m_model, nullptr);
    EXPECT_STREQ(logo->m_model->m_name, "qellogo.vxo");
    EXPECT_FALSE(logo->m_light);
    // In front of the camera, as far away as its size asks.
    EXPECT_NEAR(logo->m_placement.GetTranslation().z, 2.5f * logo->m_sphere_radius, 1e-3f);
    // Keeps the distance check above from passing on nothing: a radius of 0 would ask for a depth
    // of 0, which an unplaced logo could also have.
    EXPECT_GT(logo->m_sphere_radius, 1.0f);

    EXPECT_TRUE(light->m_light);
    EXPECT_EQ(light->m_light_colour, KVR_Colour::White);
    EXPECT_EQ(light->m_placement.GetTranslation(), Vector3(0.0f, -25.0f, 80.0f));

    ASSERT_NE(tool_->m_background.m_model, nullptr);
    EXPECT_STREQ(tool_->m_background.m_model->m_name, "mbgstars.vxo");
    // Only a name at this point: the list holds just the logo and the light. This is the model
    // that SPACE places later.
    EXPECT_STREQ(tool_->m_model_name, "brelt.vxo");

    // What the rest of start-up made.
    ASSERT_NE(tool_->m_camera, nullptr);
    EXPECT_EQ(tool_->m_camera->m_near, 1.0f);
    EXPECT_EQ(tool_->m_camera->m_far, 5000.0f);
    EXPECT_EQ(g_normal_far_plane, 5000.0f);
    ASSERT_NE(tool_->m_white_light, nullptr);
    EXPECT_STREQ(tool_->m_white_light->m_name, "White light");
    EXPECT_NE(tool_->m_beam_sprite, nullptr);
    EXPECT_NE(tool_->m_cloak_material, nullptr);
    KVR_Database* global = g_graphics_engine->m_global_database;
    // The cast is unchecked and relies on the list argument to yield a lighting material. A null
    // result stays null through it, so the assertion below still catches a missing element.
    auto* teamlogo = static_cast<KVR_LightingMaterial*>(global->FindElement("teamlogo", KVR_LIST_LIGHTING_MATERIALS));
    ASSERT_NE(teamlogo, nullptr);
    EXPECT_EQ(teamlogo->m_mode, KVR_LIGHTING_SPECULAR);
    EXPECT_EQ(teamlogo->m_power, 100.0f);
    EXPECT_NE(global->FindNode("chunk1", KVR_ELEMENT_EMITTER_DEFINITION), nullptr);
    EXPECT_EQ(g_chunk_max_life, 10.0f);
    EXPECT_EQ(g_chunk_max_spin, 3.0f);
    EXPECT_EQ(g_chunk_max_speed, 80.0f);
    EXPECT_EQ(g_shatter_face_fraction, 0.5f);
}

TEST_F(ToolTest, AFrameClearsDrawsTheSkyWithoutDepthThenTheLogoAndPresents)
{
    ASSERT_EQ(Start(), 0u);
    ToolDevice* device = Head0();
    ASSERT_NE(device, nullptr);
    // Drops the calls recorded during start-up, so that index 0 below is the first call of this
    // frame.
    device->Clear();
    tool_->RenderFrame(0);

    const std::vector<std::string> slots = device->Slots();
    // Five calls are fixed, three at the start and two at the end. Asking for six makes sure the
    // two ends cannot overlap and that the indexes below are in range.
    ASSERT_GE(slots.size(), 6u);
    EXPECT_EQ(slots[0], "DrawRectangle");
    EXPECT_EQ(device->Calls("DrawRectangle").front()->colour, KVR_Colour::Black);
    EXPECT_EQ(slots[1], "ClearZBuffer");
    EXPECT_EQ(slots[2], "BeginScene");
    EXPECT_EQ(slots[slots.size() - 2], "EndScene");
    EXPECT_EQ(slots.back(), "RefreshDisplay");

    // The sky between depth writes off and on, the logo after them.
    const int off = device->Find("SetZWriteEnable");
    // The position found here is used both in the device's calls and in slots, which run in
    // parallel. A negative value means that there was no such call.
    ASSERT_GE(off, 0);
    EXPECT_EQ(device->m_calls[off].ints, std::vector<long long>{0});
    // Stops at the next SetZWriteEnable whatever its argument; the check after the loop then
    // requires it to be 1, so two calls in a row with 0 would fail.
    int on = off + 1;
    while (on < static_cast<int>(slots.size()) && slots[on] != "SetZWriteEnable") ++on;
    // Without a second call the loop ends at slots.size(), which must not be used as an index.
    ASSERT_LT(on, static_cast<int>(slots.size()));
    EXPECT_EQ(device->m_calls[on].ints, std::vector<long long>{1});
    // Counts over the half-open range from..to. rfind with position 0 only matches at the start of
    // the name, so each variant that begins with DrawTriangle or DrawPolygon counts.
    auto drawsBetween = [&](int from, int to) {
        int n = 0;
        for (int i = from; i < to; ++i)
            if (slots[i].rfind("DrawTriangle", 0) == 0 || slots[i].rfind("DrawPolygon", 0) == 0) ++n;
        return n;
    };
    EXPECT_GT(drawsBetween(off, on), 0) << "the sky";
    EXPECT_GT(drawsBetween(on, static_cast<int>(slots.size())), 0) << "the logo";
    // The light model is not current, so only the logo's and the sky's meshes draw; the
    // frame's light was queued and cleared again at the end.
    EXPECT_TRUE(g_graphics_engine->m_active_lights.empty());
}

// The cases form one sequence on one tool, and many depend on what earlier ones left, so they
// cannot be reordered freely. M stores mode 2, but GetSelectionMode() reports 0 until F2 turns
// advanced mode on. With two instances, VK_NEXT goes from front to back and round to the front
// again, and VK_PRIOR from the front wraps to the back. The last F2 finds both help and advanced
// mode on and clears both.
TEST_F(ToolTest, KeyCommandsChangeWhatTheyName)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool* t = tool_;
    // Asks the tool anew on each call, because the paging keys change which instance is current.
    auto current = [t] { return t->GetCurrentInstance(); };
    struct Case {
        u16 key;
        const char* what;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {'S', "spin", [&] { return current()->m_spin == 1; }},
        {'D', "damage", [&] { return current()->m_damage == 1; }},
        {'H', "cloak", [&] { return current()->m_cloak == 1; }},
        {'W', "wireframe", [&] { return current()->m_wireframe == 1; }},
        {'B', "build", [&] { return current()->m_building && current()->m_face_limit == 0; }},
        {107, "finer level of detail", [&] { return t->m_lod == 0; }},
        {109, "automatic level of detail", [&] { return t->m_lod == -1; }},
        {109, "-1 is the least", [&] { return t->m_lod == -1; }},
        {win::VK_F1 + 4, "smaller brush", [&] { return std::fabs(t->m_brush - 0.01f) < 1e-6f; }},
        {win::VK_F1 + 4, "the brush never vanishes", [&] { return std::fabs(t->m_brush - 0.01f) < 1e-6f; }},
        {win::VK_F1 + 5, "larger brush", [&] { return std::fabs(t->m_brush - 0.02f) < 1e-6f; }},
        {'M', "mesh mode", [&] { return t->m_selection_mode == 2 && t->GetSelectionMode() == 0; }},
        {win::VK_F1 + 1, "advanced mode", [&] { return t->m_advanced == 1 && t->GetSelectionMode() == 2; }},
        {'N', "node mode", [&] { return t->GetSelectionMode() == 1; }},
        {'O', "object mode", [&] { return t->GetSelectionMode() == 0; }},
        {win::VK_NEXT, "the older object", [&] { return current() == t->m_instances.back(); }},
        {win::VK_NEXT, "round to the newest", [&] { return current() == t->m_instances.front(); }},
        {win::VK_PRIOR, "round to the oldest", [&] { return current() == t->m_instances.back(); }},
        {win::VK_F1, "help", [&] { return t->m_help == 1; }},
        {win::VK_F1 + 1, "advanced mode off, help off", [&] { return t->m_help == 0 && t->m_advanced == 0; }},
    };
    for (const Case& c : cases) {
        t->OnKeyDown(c.key);
        EXPECT_TRUE(c.done()) << c.what;
    }
    // The level is -1 here, so six steps up would reach 5; ending at 4 shows the upper limit.
    for (int i = 0; i < 6; ++i) t->OnKeyDown(107);
    EXPECT_EQ(t->m_lod, 4);
}

TEST_F(ToolTest, WithoutAnObjectOnlyThePlacingAndModeKeysAct)
{
    ASSERT_EQ(Start(), 0u);
    for (KVR_Tool_Instance* instance : tool_->m_instances) delete instance;
    tool_->m_instances.clear();
    // Clearing the list leaves no element for a current position to refer to, so it is moved to
    // end(), for which GetCurrentInstance() gives null.
    tool_->SetCurrent(tool_->m_instances.end());
    ASSERT_EQ(tool_->GetCurrentInstance(), nullptr);
    // The casts give the list a single element type; character literals and integer constants
    // mixed would not deduce one.
    for (u16 key : {u16('B'), u16('D'), u16('S'), u16('W'), u16(win::VK_PRIOR), u16(win::VK_NEXT), u16(win::VK_F1),
                    u16(win::VK_F1 + 1), u16(win::VK_F1 + 4)})
        tool_->OnKeyDown(key);
    EXPECT_EQ(tool_->m_help, 0);
    EXPECT_EQ(tool_->m_advanced, 0);
    // The starting brush size; had F5 acted, it would be 0.01.
    EXPECT_FLOAT_EQ(tool_->m_brush, 0.02f);
    tool_->OnKeyDown('N');
    EXPECT_EQ(tool_->m_selection_mode, 1);
    tool_->OnKeyDown(win::VK_SPACE);
    EXPECT_NE(tool_->GetCurrentInstance(), nullptr);
}

TEST_F(ToolTest, WhileABuildHasNotBegunNothingIsDrawnAndAtTheEndCullingIsBack)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    tool_->OnKeyDown('B');
    // The model must have faces to build, or the absence of triangles below would prove nothing.
    ASSERT_GT(logo->m_build_face_count, 0.0f);
    ToolDevice* device = Head0();
    // Time stands still at the build's start: the limit is 0, which would mean no limit.
    device->Clear();
    logo->Draw();
    for (const std::string& s : device->Slots()) EXPECT_EQ(s.rfind("DrawTriangle", 0), std::string::npos) << s;
    EXPECT_EQ(logo->m_render_mode, 0);
    // Ten seconds on, the build is over.
    logo->m_build_start -= 10.5f;
    // Moving the start back by 10.5 ages the build without ticking the engine, half a second past
    // its end. Draw() itself notices this: it ends the build, sets the limit to -1 and brings the
    // render mode from 0 to 3.
    logo->Draw();
    EXPECT_FALSE(logo->m_building);
    EXPECT_EQ(logo->m_face_limit, -1);
    EXPECT_EQ(logo->m_render_mode, 3);
    // Wireframe and cloak each keep their look while the other changes.
    logo->m_wireframe = 1;
    logo->m_cloak = 1;
    logo->Draw();
    // With both flags set, wireframe wins. The cloak flag is untouched, so the cloak material
    // returns once wireframe is off, and null follows when both are off. The material is chosen in
    // Draw(), hence a draw after each change.
    EXPECT_EQ(logo->m_texture_material, g_graphics_engine->GetMaterial(KVR_MATERIAL_WIREFRAME));
    logo->m_wireframe = 0;
    logo->Draw();
    EXPECT_EQ(logo->m_texture_material, tool_->m_cloak_material);
    logo->m_cloak = 0;
    logo->Draw();
    EXPECT_EQ(logo->m_texture_material, nullptr);
}

TEST_F(ToolTest, DeletingExplodesTheCurrentObjectForOneSecondAndTheNewestLeftIsCurrent)
{
    ASSERT_EQ(Start(), 0u);
    // Tick takes a point in time, not a step. The explosion starts at 1.0 and lives 1.0, so at 1.5
    // it is 0.5 old and stays, and at 2.0 it has reached its lifetime and goes.
    ASSERT_EQ(g_graphics_engine->Tick(1.0f), 0);
    KVR_Tool_Instance* light = tool_->m_instances.back();
    // A selection inside the object about to go, so that the null check below shows that deleting
    // cleared it.
    tool_->m_selected_node = tool_->GetCurrentInstance()->m_model->m_root;
    win::HWND window = static_cast<win::HWND>(g_graphics_engine->m_window);
    // Sent as a key release through the window procedure, because that is the message on which
    // DELETE acts here.
    KVR_Tool::WindowProc(window, win::WM_KEYUP, win::VK_DELETE, 0);
    ASSERT_EQ(tool_->m_instances.size(), 1u);
    EXPECT_EQ(tool_->GetCurrentInstance(), light);
    EXPECT_EQ(tool_->m_selected_node, nullptr);
    ASSERT_EQ(tool_->m_timed_instances.size(), 1u);
    KVR_Timed_Instance* explosion = tool_->m_timed_instances.front().instance;
    EXPECT_EQ(explosion->m_lifetime, 1.0f);
    ASSERT_NE(explosion->m_model, nullptr);
    EXPECT_STREQ(explosion->m_model->m_name, "xplode");

    ASSERT_EQ(g_graphics_engine->Tick(1.5f), 0);
    tool_->DrawInstances();
    EXPECT_EQ(tool_->m_timed_instances.size(), 1u) << "half a second in";
    ASSERT_EQ(g_graphics_engine->Tick(2.0f), 0);
    // Timed instances that have run out are gone after this call, so the test draws before each
    // count instead of relying on the tick.
    tool_->DrawInstances();
    EXPECT_TRUE(tool_->m_timed_instances.empty());

    // The last object goes without an explosion; then there is nothing to delete.
    tool_->DeleteCurrentInstance(false);
    EXPECT_TRUE(tool_->m_instances.empty());
    EXPECT_EQ(tool_->GetCurrentInstance(), nullptr);
    // Asks for an explosion, but with no current instance none is made.
    tool_->DeleteCurrentInstance(true);
    EXPECT_TRUE(tool_->m_timed_instances.empty());
}

TEST_F(ToolTest, TheHelpScreenDrawsNoSceneAndRunsNoEndOfFramePass)
{
    ASSERT_EQ(Start(), 0u);
    tool_->OnKeyDown(win::VK_F1);
    ASSERT_EQ(tool_->m_help, 1);
    ToolDevice* device = Head0();
    device->Clear();
    tool_->RenderFrame(0);
    const std::vector<std::string> slots = device->Slots();
    // In a normal frame these calls bracket the sky, so a count of zero shows that the sky is left
    // out too.
    EXPECT_EQ(std::count(slots.begin(), slots.end(), "SetZWriteEnable"), 0);
    for (const std::string& s : slots) EXPECT_EQ(s.rfind("DrawTriangle", 0), std::string::npos) << s;
    EXPECT_EQ(slots.front(), "DrawRectangle");
    EXPECT_EQ(slots.back(), "RefreshDisplay");
}

TEST_F(ToolTest, AModelPlacedLaterBecomesCurrentAndClearsTheSelection)
{
    ASSERT_EQ(Start(), 0u);
    tool_->m_selected_node = tool_->m_instances.front()->m_model->m_root;
    // The new model goes to the front of the list and becomes current. The selected node belonged
    // to the logo's model, so it is dropped with the change.
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    EXPECT_EQ(tool_->GetCurrentInstance(), ship);
    EXPECT_EQ(tool_->m_instances.front(), ship);
    EXPECT_EQ(tool_->m_selected_node, nullptr);
    ASSERT_NE(ship->m_model, nullptr);
    // A light is known by its file name in any folder and any case.
    EXPECT_TRUE(tool_->PlaceObject("VXO/DLIGHT.VXO")->m_light);
}

TEST_F(ToolTest, SpaceAndLPlaceTheModelAndALightInColoursOfTheEnginesGenerator)
{
    ASSERT_EQ(Start(), 0u);
    // The same seed is used twice: the first pass records six numbers, the second lets the tool
    // draw the same ones. One extra draw by the SPACE command would shift the light's three
    // values.
    KVR_SeedRandom(7);
    const f32 r1 = KVR_RandomUnit(), r2 = KVR_RandomUnit(), r3 = KVR_RandomUnit();
    const f32 l1 = KVR_RandomUnit(), l2 = KVR_RandomUnit(), l3 = KVR_RandomUnit();
    KVR_SeedRandom(7);
    tool_->OnKeyDown(win::VK_SPACE);
    KVR_Tool_Instance* ship = tool_->GetCurrentInstance();
    ASSERT_EQ(tool_->m_instances.size(), 3u);
    ASSERT_NE(ship->m_model, nullptr);
    EXPECT_STREQ(ship->m_model->m_name, "brelt.vxo");
    EXPECT_EQ(ship->m_placement.GetTranslation().z, 200.0f);
    // The components come in reverse: the first number drawn is the last argument.
    EXPECT_EQ(ship->m_team_colour, KVR_Colour(r3, r2, r1));

    tool_->OnKeyDown('L');
    KVR_Tool_Instance* light = tool_->GetCurrentInstance();
    ASSERT_NE(light, ship);
    EXPECT_TRUE(light->m_light);
    // Continues with the fourth to sixth numbers, again reversed and scaled by 0.6, so that a draw
    // of 0.5 gives 0.3.
    EXPECT_EQ(light->m_light_colour, KVR_Colour(0.6f * l3, 0.6f * l2, 0.6f * l1));
    EXPECT_EQ(light->m_placement.GetTranslation(), Vector3(0.0f, -25.0f, 80.0f));
}

TEST_F(ToolTest, TheToolDeletesItsInstancesWhileTheEngineStillExists)
{
    ASSERT_EQ(Start(), 0u);
    tool_->PlaceObject("brelt.vxo");
    // Not kept by the test: the new instance enters the tool's timed list by itself, and the tool
    // deletes it.
    new KVR_Timed_Instance(0.0f);
    EXPECT_EQ(tool_->m_timed_instances.size(), 1u);
    // Background, light, logo, ship and the timed instance.
    EXPECT_EQ(g_graphics_engine->m_instances.size(), 5u);
    // From here tool_ points to a deleted object, so the checks go through the globals.
    delete tool_;
    EXPECT_EQ(g_tool, nullptr);
    EXPECT_EQ(g_application, nullptr);
    EXPECT_TRUE(g_graphics_engine->m_instances.empty());
}

TEST_F(ToolTest, OnACardOfAClassTheEngineDoesNotKnowTheToolIsReachedOnlyOnceItIsMade)
{
    // Init learns what such a card does in a window by making full-screen devices on it, so
    // the window carries the application while the tool is still being made.
    dx::AdapterInfo card{};
    card.guid = dx::GUID{0x7e570002u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};
    card.description = "Unknown card";
    card.driver_name = "display";
    card.display_index = -1;
    card.primary = true;
    card.desktop_rect = dx::RECT{0, 0, 1024, 768};
    card.desktop = dx::DisplayModeInfo{1024, 768, 32};
    for (i32 bits : {8, 16, 32})
        for (auto wh : {std::pair<i32, i32>{640, 480}, {800, 600}, {1024, 768}})
            card.modes.push_back(dx::DisplayModeInfo{wh.first, wh.second, bits});
    card.vendor_id = 0x1234;
    card.device_id = 0x5678;
    dx::SetAdaptersForTesting({card});

    // The position is global, and the checks for (0, 0) below need a known start.
    g_mouse_position = KVR_MousePosition{};
    int sent = 0;
    // Runs whenever a device presents. It sends a move only while the window already carries the
    // application but g_tool is still null, which is the interval under test.
    tool_test::TheDevices().on_present = [&] {
        win::HWND window = static_cast<win::HWND>(g_graphics_engine->m_window);
        if (g_tool || !win::GetWindowLongA(window, win::GWL_USERDATA)) return;
        ++sent;
        win::SendMessageA(window, win::WM_MOUSEMOVE, 0, win::MAKELPARAM(7, 9));
    };
    ASSERT_EQ(Start(), 0u);
    // The hook refers to the local counter sent and must not outlive this test.
    tool_test::TheDevices().on_present = nullptr;

    KVR_DisplayDevice* adapter = g_graphics_engine->GetPrimaryDisplayDevice();
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->m_card_class, 0);
    EXPECT_TRUE(adapter->m_3d_16 && adapter->m_3d_32) << "the probe made both devices";
    // Shows that the interval really occurred; without a message sent, the unchanged mouse
    // position would prove nothing.
    ASSERT_GT(sent, 0);
    EXPECT_EQ(g_mouse_position.current, Vector2(0.0f, 0.0f)) << "the moves went to the frame alone";
    EXPECT_EQ(g_mouse_position.previous, Vector2(0.0f, 0.0f));
    ASSERT_NE(Head0(), nullptr);
    // The probe's full-screen devices are not what remains: the tool ends up on a windowed 640 x
    // 480 device on a 1024 x 768 desktop.
    EXPECT_FALSE(Head0()->m_full_screen);
    EXPECT_EQ(Head0()->m_width, 640.0f);
    EXPECT_EQ(Head0()->m_height, 480.0f);
    EXPECT_EQ(tool_->m_instances.size(), 2u);

    // Once made, the tool has its messages.
    win::SendMessageA(static_cast<win::HWND>(g_graphics_engine->m_window), win::WM_MOUSEMOVE, 0, win::MAKELPARAM(7, 9));
    EXPECT_EQ(g_mouse_position.current, Vector2(7.0f, 9.0f));
}

TEST_F(ToolTest, AFailedFrameStartUpStopsTheToolsOwn)
{
    // No device can be made: the windowed start and its full-screen retry both fail.
    tool_test::TheDevices().refuse = true;
    EXPECT_NE(Start(), 0u);
    // The tool is registered even though start-up failed; the empty members below show that its
    // own part of start-up did not run.
    EXPECT_EQ(g_tool, tool_);
    EXPECT_TRUE(tool_->m_instances.empty());
    EXPECT_EQ(tool_->m_camera, nullptr);
    EXPECT_EQ(tool_->m_background.m_model, nullptr);
    tool_->RenderFrame(0);  // nothing to draw with
}

}  // namespace
