// The program entry: a normal run ended by ESC, and the start-up failures; on every path
// the tool and the engine are gone when it returns.
#include <gtest/gtest.h>

#include "ToolSupport.h"

namespace {

using tool_test::OnPass;
using tool_test::TheDevices;
using tool_test::ToolTest;

TEST_F(ToolTest, ARunEndedByEscapeDrawsFramesAndReturnsZero)
{
    int frames_before_escape = -1;
    OnPass() = [&](int pass) {
        if ((pass == 4 || pass > 1000) && g_graphics_engine) {
            frames_before_escape = TheDevices().presented;
            win::PostMessageA(static_cast<win::HWND>(g_graphics_engine->m_window), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
        }
    };
    EXPECT_EQ(KVR_ToolMain(""), 0);
    EXPECT_GT(frames_before_escape, 0);
    EXPECT_EQ(g_tool, nullptr);
    EXPECT_EQ(g_application, nullptr);
    EXPECT_EQ(g_graphics_engine, nullptr);
}

TEST_F(ToolTest, ClosingTheWindowEndsTheRunLikeEscape)
{
    OnPass() = [](int pass) {
        if ((pass == 3 || pass > 1000) && g_graphics_engine)
            win::PostMessageA(static_cast<win::HWND>(g_graphics_engine->m_window), win::WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(KVR_ToolMain("/nomrm"), 0);
    EXPECT_EQ(g_tool, nullptr);
    EXPECT_EQ(g_graphics_engine, nullptr);
}

TEST_F(ToolTest, AStartUpFailureReturnsNonZeroAndLeavesNothingBehind)
{
    // A run that started after all would end here instead of looping on.
    OnPass() = [](int pass) {
        if (pass > 100 && g_graphics_engine)
            win::PostMessageA(static_cast<win::HWND>(g_graphics_engine->m_window), win::WM_CLOSE, 0, 0);
    };
    // Neither the windowed device nor the full-screen retry can be made.
    TheDevices().refuse = true;
    EXPECT_EQ(KVR_ToolMain("/full"), 1);
    EXPECT_EQ(g_tool, nullptr);
    EXPECT_EQ(g_application, nullptr);
    EXPECT_EQ(g_graphics_engine, nullptr);
    EXPECT_EQ(TheDevices().presented, 0);
}

}  // namespace
