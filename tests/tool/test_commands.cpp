// The key commands as the window delivers them, and what a frame does with the held keys
// and the spin flag: one action per press, the commands that need an object, the delete
// beams, spinning and the edits that Shift holds back.
#include <gtest/gtest.h>

#include <cmath>

#include "KVR_Sprite.h"
#include "OverlaySupport.h"
#include "SelectionSupport.h"

namespace {

using tool_test::OverlayTest;
using tool_test::SelectionTest;
using tool_test::ToolTest;

bool NearRotation(const Matrix34& a, const Matrix34& b, f32 tolerance = 1e-5f)
{
    for (int i = 0; i < 9; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > tolerance) return false;
    return true;
}

TEST_F(SelectionTest, AKeyActsOncePerPressHoweverLongItIsHeld)
{
    StartTool();
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    ASSERT_EQ(logo->m_spin, 0);
    Key(SDLK_s, true);
    Dispatch();
    EXPECT_EQ(logo->m_spin, 1);
    // The system repeats a held key: those messages toggle nothing back.
    for (int i = 0; i < 3; ++i) {
        Key(SDLK_s, true);
        Dispatch();
    }
    EXPECT_EQ(logo->m_spin, 1);
    Key(SDLK_s, false);
    Dispatch();
    Key(SDLK_s, true);
    Dispatch();
    EXPECT_EQ(logo->m_spin, 0) << "a second press";
    Key(SDLK_s, false);
    Dispatch();

    // A repeat marked as such never reaches the commands, even ESC.
    KVR_Tool::WindowProc(Window(), win::WM_KEYDOWN, win::VK_ESCAPE, 1 | win::KF_REPEAT_BIT);
    EXPECT_EQ(g_tool, tool_);
    KVR_Tool::WindowProc(Window(), win::WM_KEYDOWN, 'D', 1);
    EXPECT_EQ(logo->m_damage, 1);
}

TEST_F(OverlayTest, WithoutAnObjectTheObjectCommandsOpenNoDialogAndChangeNothing)
{
    StartWithText();
    for (KVR_Tool_Instance* instance : tool_->m_instances) delete instance;
    tool_->m_instances.clear();
    tool_->SetCurrent(tool_->m_instances.end());
    tool_->m_advanced = 1;
    tool_->m_selection_mode = 2;
    for (u16 key :
         {u16('C'), u16('H'), u16('P'), u16('T'), u16(win::VK_F1 + 5), u16(win::VK_F1 + 6), u16(win::VK_F1 + 8)})
        tool_->OnKeyDown(key);
    EXPECT_TRUE(dialogs_.colour_requests.empty());
    EXPECT_TRUE(dialogs_.file_requests.empty());
    EXPECT_FLOAT_EQ(tool_->m_brush, 0.02f);
    EXPECT_EQ(tool_->m_selected_node, nullptr);
    EXPECT_EQ(tool_->m_selected_mesh, nullptr);
    // A frame without an object draws the mode and nothing of an object.
    const std::vector<std::string> texts = tool_test::TextReader::Texts(Frame());
    EXPECT_EQ(texts, std::vector<std::string>{"MESH/VERTEX"});

    // Choosing the model to place needs no object.
    tool_->OnKeyDown(win::VK_F1 + 7);
    ASSERT_EQ(dialogs_.file_requests.size(), 1u);
    EXPECT_EQ(dialogs_.file_requests[0].title, "Load Kavorin Object");
}

TEST_F(ToolTest, PPlaysTheAnimationOnceFromNowAndF7SelectsTheSelectedMeshAsNode)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    ASSERT_EQ(g_graphics_engine->Tick(2.5f), 0);
    tool_->OnKeyDown('P');
    EXPECT_EQ(ship->m_play_flags, 2) << "once, forwards";
    EXPECT_TRUE(ship->m_own_clock);
    EXPECT_EQ(ship->m_start_time, g_graphics_engine->GetTime());

    KVR_Mesh* mesh = tool_->SelectNextMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_NE(tool_->GetSelectedNode(), static_cast<KVR_Node*>(mesh));
    tool_->OnKeyDown(win::VK_F1 + 6);
    EXPECT_EQ(tool_->m_selected_node, static_cast<KVR_Node*>(mesh));
    EXPECT_EQ(tool_->GetSelectedNode(), static_cast<KVR_Node*>(mesh));
}

TEST_F(ToolTest, SpinningTurnsTheObjectEachFrameByItsRatesOnlyOutsideAdvancedMode)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    logo->m_spin_rates = {0.5f, -1.0f, 2.0f};
    tool_->OnKeyDown('S');
    ASSERT_EQ(logo->m_spin, 1);
    g_graphics_engine->m_fps = 50.0f;
    Matrix34 step = g_matrix34_identity;
    EulerToMatrix(step, 0.5f / 50.0f, -1.0f / 50.0f, 2.0f / 50.0f);

    const Matrix34 before = logo->m_placement;
    tool_->RenderFrame(0);
    const Matrix34 once = logo->m_placement;
    EXPECT_TRUE(NearRotation(once, before * step));
    EXPECT_EQ(once.GetTranslation(), before.GetTranslation()) << "about its own position";

    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->RenderFrame(0);
    EXPECT_TRUE(NearRotation(logo->m_placement, once)) << "advanced mode holds it still";
    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->RenderFrame(0);
    EXPECT_TRUE(NearRotation(logo->m_placement, once * step)) << "and it goes on afterwards";

    // No frame rate yet, or spin switched off: no turn.
    const Matrix34 still = logo->m_placement;
    g_graphics_engine->m_fps = 0.0f;
    tool_->RenderFrame(0);
    EXPECT_TRUE(NearRotation(logo->m_placement, still));
    g_graphics_engine->m_fps = 50.0f;
    tool_->OnKeyDown('S');
    tool_->RenderFrame(0);
    EXPECT_TRUE(NearRotation(logo->m_placement, still));
}

TEST_F(SelectionTest, HoldingDeleteDrawsTwoBeamsAndShiftHoldsTheFramesEditsBack)
{
    StartTool();
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    ASSERT_NE(tool_->m_beam_sprite, nullptr);
    const KVR_Texture* beam = tool_->m_beam_sprite->GetTexture();
    ASSERT_NE(beam, nullptr);
    auto beamDraws = [&] {
        Head0()->Clear();
        tool_->RenderFrame(0);
        size_t n = 0;
        for (const kvr_test::DeviceCall& call : Head0()->m_calls)
            if (call.slot.rfind("Draw", 0) == 0 && call.texture == beam && !call.vertices.empty()) ++n;
        return n;
    };
    const size_t without = beamDraws();
    Key(SDLK_DELETE, true);
    Dispatch();
    EXPECT_EQ(beamDraws(), without + 2);
    EXPECT_EQ(tool_->GetCurrentInstance(), logo) << "held, nothing is deleted yet";

    // With Shift held the frame applies no edit; without it the held arrow moves the object.
    const Vector3 at = logo->m_placement.GetTranslation();
    Key(SDLK_LSHIFT, true);
    Key(SDLK_RIGHT, true);
    tool_->RenderFrame(0);
    EXPECT_EQ(logo->m_placement.GetTranslation(), at);
    Key(SDLK_LSHIFT, false);
    tool_->RenderFrame(0);
    EXPECT_GT(logo->m_placement.GetTranslation().x, at.x);
    Key(SDLK_RIGHT, false);

    // Released, the object goes with an explosion and the beams with it.
    Key(SDLK_DELETE, false);
    Dispatch();
    EXPECT_EQ(tool_->m_instances.size(), 1u);
    EXPECT_NE(tool_->GetCurrentInstance(), logo);
    EXPECT_EQ(tool_->m_timed_instances.size(), 1u);
}

TEST_F(SelectionTest, OnlyKeysForTheEnginesWindowReachTheCommands)
{
    StartTool();
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    // Another window of the tool's class that also carries the tool.
    win::HWND other = win::CreateWindowExA(0, "Kavorin Tool 1.0", "other", win::WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                           nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, Window());
    win::SetWindowLongA(other, win::GWL_USERDATA, reinterpret_cast<win::LONG_PTR>(tool_));
    KVR_Tool::WindowProc(other, win::WM_KEYDOWN, 'S', 1);
    EXPECT_EQ(logo->m_spin, 0);
    KVR_Tool::WindowProc(Window(), win::WM_KEYDOWN, 'S', 1);
    EXPECT_EQ(logo->m_spin, 1);
    win::SetWindowLongA(other, win::GWL_USERDATA, 0);
    win::DestroyWindow(other);
    Dispatch();
}

TEST_F(SelectionTest, OnTheSoftwareDeviceTheCursorIsWhereTheFullScreenWindowShowsIt)
{
    // The software device runs full screen although the settings say windowed.
    ASSERT_EQ(Start("/sw"), 0u);
    DrainQueue();
    ASSERT_EQ(g_app_settings.m_full_screen, 0);
    ASSERT_TRUE(Head0()->IsFullScreen());
    // Where the window's client area puts the cursor.
    auto client = [&] {
        win::POINT origin{0, 0}, cursor{0, 0};
        win::ClientToScreen(Window(), &origin);
        win::GetCursorPos(&cursor);
        return Vector2(static_cast<f32>(cursor.x - origin.x), static_cast<f32>(cursor.y - origin.y));
    };
    Motion(100, 120);
    const Vector2 expected = client();
    ASSERT_GT(expected.x, 40.0f);
    ASSERT_GT(expected.y, 40.0f);
    EXPECT_EQ(GetCursorClientPosition(), expected);

    // SPACE places the model under the cursor there too.
    Motion(300, 200);
    const Vector2 p = client();
    tool_->OnKeyDown(win::VK_SPACE);
    const Vector3 placed = tool_->GetCurrentInstance()->m_placement.GetTranslation();
    EXPECT_NEAR(placed.x, (p.x / Head0()->m_width - 0.5f) * 200.0f, 1e-3f);
    EXPECT_NEAR(placed.y, -(p.y / Head0()->m_height - 0.5f) * 200.0f, 1e-3f);
}

}  // namespace
