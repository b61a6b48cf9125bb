// The program entry: a normal run ended by ESC, and the start-up failures; on every path
// the tool and the engine are gone when it returns.
#include <gtest/gtest.h>

#include "KVR_Particle.h"
#include "ToolSupport.h"

namespace {

// A particle that counts the living and those that went while the engine still existed.
class CountedParticle : public KVR_Particle {
public:
    CountedParticle(int& alive, int& beforeShutdown) : m_alive(alive), m_before_shutdown(beforeShutdown) { ++m_alive; }
    ~CountedParticle() override
    {
        --m_alive;
        if (g_graphics_engine) ++m_before_shutdown;
    }
    bool Update(float) override { return true; }
    int& m_alive;
    int& m_before_shutdown;
};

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

TEST_F(ToolTest, TheObjectsAndTheirParticlesGoBeforeTheEngineShutsDown)
{
    int alive = 0, before_shutdown = 0;
    OnPass() = [&](int pass) {
        if (pass == 3 && g_tool) {
            // A placed model, the logo and the light, each with a particle in flight.
            g_tool->PlaceObject("brelt.vxo");
            for (KVR_Tool_Instance* instance : g_tool->m_instances)
                instance->m_particles.push_back(new CountedParticle(alive, before_shutdown));
            win::PostMessageA(static_cast<win::HWND>(g_graphics_engine->m_window), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
        }
        if (pass > 1000 && g_graphics_engine)
            win::PostMessageA(static_cast<win::HWND>(g_graphics_engine->m_window), win::WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(KVR_ToolMain(""), 0);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(before_shutdown, 3);
    EXPECT_EQ(g_graphics_engine, nullptr);
}

TEST_F(ToolTest, ADisplayThatFailsDuringTheRunEndsItNonZeroAndLeavesNothingBehind)
{
    OnPass() = [](int pass) {
        // As Alt+Enter would ask, with no device to be had any more.
        if (pass == 4) {
            TheDevices().refuse = true;
            g_app_settings.m_full_screen = 1;
        }
        if (pass > 1000 && g_graphics_engine)
            win::PostMessageA(static_cast<win::HWND>(g_graphics_engine->m_window), win::WM_CLOSE, 0, 0);
    };
    EXPECT_NE(KVR_ToolMain(""), 0);
    EXPECT_EQ(g_tool, nullptr);
    EXPECT_EQ(g_application, nullptr);
    EXPECT_EQ(g_graphics_engine, nullptr);
}

}  // namespace
