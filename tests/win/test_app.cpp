// The Windows application frame: start-up and the command line, the message and frame
// loop with a scripted queue, the frame's window messages, deletion during dispatch,
// the clock and the settings toggles.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DirectX/DDraw.h"
#include "KVR_Device.h"
#include "KVR_DisplayDevice.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Windows_Application.h"
#include "DeviceSupport.h"
#include "WinSupport.h"
#include "Windows/Windows.h"
#include "support/TestSupport.h"

using wintest::Script;
using wintest::TestDevice;

namespace {

// The application registers its window class under this string and TearDown unregisters it by the
// same one, so each start within a test run registers it afresh.
constexpr const char* kAppName = "Kavorin AppTest";

// Counted by the TestApp destructor. Tests compare this count instead of looking at m_app, which
// may already be dangling.
int g_deleted = 0;
std::vector<win::UINT> g_default_path;    // messages that found no application
std::function<void(int pass)> g_on_pass;  // runs in each idle pass, at the clock reading
int g_pass = 0;
// Ticks, not seconds. At the default frequency of 10,000,000 one tick is 100 ns, so adding
// 5,000,000 moves the clock by half a second.
std::int64_t g_counter = 0;
std::int64_t g_frequency = 10000000;

// Stands in for the performance counter; either pointer may be null. The pass number counts
// counter readings, so tests that script by pass rely on one reading for each idle pass and none
// during Start.
void ScriptedClock(win::LARGE_INTEGER* counter, win::LARGE_INTEGER* frequency)
{
    if (counter) {
        counter->QuadPart = g_counter;
        ++g_pass;
        // The reading is stored before the hook runs, so a hook that changes g_counter affects the
        // next reading and not this one.
        if (g_on_pass) g_on_pass(g_pass);
    }
    if (frequency) frequency->QuadPart = g_frequency;
}

class TestApp;
win::LRESULT TestAppProc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);

// A program on the frame, in the manner of the tool: its procedure takes the
// application from the window, drops repeated key-downs and hands keys to OnKeyDown.
class TestApp : public KVR_Windows_Application {
public:
    TestApp(u32* status, char* commandLine) : KVR_Windows_Application(status, kAppName, commandLine, TestAppProc) {}
    ~TestApp() override { ++g_deleted; }
    i32 LoadBackground(const char*) override { return 0; }
    // Notes what the frame finds before changing it. The entry of m_devices for this head must not
    // be null here, so the loop may only ask for heads that have a device.
    void RenderFrame(i32 head) override
    {
        Script().calls.push_back("A:render" + std::to_string(head));
        moves_seen.push_back(m_move.x);
        // Leaves a move that is not zero, so a missing reset shows up: the first head of the next
        // pass would record 1 instead of 0.
        m_move = Vector3{1.0f, 2.0f, 3.0f};
        full_screen_seen.push_back(g_graphics_engine->m_devices[head]->m_full_screen != 0);
    }
    std::vector<win::UINT> seen;
    std::vector<float> moves_seen;
    std::vector<bool> full_screen_seen;
};

// The window's user data is null until the device-created callback marks the window, and again
// once the application is deleted. Messages in either period are noted in g_default_path and get
// the default handling.
win::LRESULT TestAppProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    auto* app = reinterpret_cast<TestApp*>(win::GetWindowLongA(window, win::GWL_USERDATA));
    if (!app) {
        g_default_path.push_back(message);
        return win::DefWindowProcA(window, message, wParam, lParam);
    }
    app->seen.push_back(message);  // a deleted application here is a use after free
    if (message == win::WM_KEYDOWN) {
        // A held key stops here, so neither OnKeyDown nor WindowProc sees the repeats.
        if (lParam & win::KF_REPEAT_BIT) return 0;
        // ESC asks for deletion from inside this call, and app is used again below. While the loop
        // is dispatching, the object therefore has to outlive the message.
        app->OnKeyDown(static_cast<u16>(wParam));
    }
    return app->WindowProc(window, message, wParam, lParam);
}

class AppTest : public ::testing::Test {
protected:
    // Puts the process-wide settings, engine hooks and script back to a known state. CommandLines
    // and StartFailuresGiveTheirStatus also call it directly to begin a second start within one
    // test, so it must be repeatable.
    void SetUp() override
    {
        KVR_EnsureDirectDrawModule();
        dx::SetAdaptersForTesting({});
        wintest::UseTestDevices();
        wintest::ClearQueue();
        g_app_settings = KVR_EngineSettings{};
        g_model_file_name = "brelt.vxo";
        kvr_test::Messages().Clear();
        g_deleted = 0;
        g_default_path.clear();
        g_on_pass = nullptr;
        g_pass = 0;
        g_counter = 0;
        g_frequency = 10000000;
        // Installing a source also restarts GetClockSeconds at zero; the clock tests install it
        // again for just that effect.
        KVR_SetClockSource(ScriptedClock);
    }
    // The order matters: the application goes first and the engine after it, because the engine
    // owns the window and outlives the application. The class can be unregistered once the engine
    // has been deleted.
    void TearDown() override
    {
        // When the loop or the test has already deleted the application, m_app still holds the old
        // address, so the flag prevents a second delete.
        if (m_app && !m_app_gone) delete m_app;
        delete g_graphics_engine;
        g_graphics_engine = nullptr;
        g_application = nullptr;
        // The application's destructor posts a quit message, so the queue is emptied after the
        // delete and not before it.
        wintest::ClearQueue();
        win::UnregisterClassA(kAppName, nullptr);
        // Some tests remove the DDRAW module or replace it with stubs; this puts the usual one
        // back.
        dx::RegisterDDrawModule();
        KVR_SetClockSource(nullptr);
        g_on_pass = nullptr;
        // Checked after the engine is gone, when each device it created should have been
        // destroyed.
        EXPECT_EQ(Script().alive, 0);
        wintest::StopTestDevices();
    }
    // Starts the application with a command line; returns the status.
    u32 Start(const char* commandLine)
    {
        // The application splits its command line in place, so it gets a writable copy. The added
        // 1 copies the terminating zero as well, which makes the buffer one byte long for an empty
        // line.
        m_line.assign(commandLine, commandLine + std::strlen(commandLine) + 1);
        // No test expects 99, so a constructor that never writes the status is noticed.
        u32 status = 99;
        m_app = new TestApp(&status, m_line.data());
        // The capture can only be installed once the constructor has made the engine. Messages
        // reported during the start miss it, and tests that need those capture standard error.
        if (g_graphics_engine) {
            kvr_test::InstallCapture(g_graphics_engine);
        }
        return status;
    }
    // Runs the loop; the application is gone afterwards when it was deleted.
    i32 RunApp()
    {
        // The decision rests on the destructor count because m_app may not be dereferenced after
        // Run returns.
        const int before = g_deleted;
        const i32 r = m_app->Run();
        m_app_gone = g_deleted > before;
        return r;
    }
    // Gives null when the head has no device, since the cast passes a null pointer through. The
    // cast itself relies on SetUp having switched the engine to test devices.
    TestDevice* Head(int head) { return static_cast<TestDevice*>(g_graphics_engine->m_devices[head]); }
    win::HWND Window() { return static_cast<win::HWND>(g_graphics_engine->m_window); }

    // Kept in the fixture so that the split line can still be examined after Start returns.
    std::vector<char> m_line;
    TestApp* m_app = nullptr;
    bool m_app_gone = false;
};

// The last word that is not an option names the model. A path is not protected against blanks:
// "C:\Program Files\x.vxo" becomes two words, and the second, "Files\x.vxo", wins. Options are
// matched ignoring case and unknown ones are skipped.
TEST_F(AppTest, CommandLines)
{
    struct Case {
        const char* line;
        u8 full_screen;
        i32 type;
        const char* model;
        int width, height, bpp;  // head 0's device: its size, and the mode's depth when full screen
    } cases[] = {
        {"", 0, 1, "brelt.vxo", 640, 480, 0},
        {"/FULL ship.vxo", 1, 1, "ship.vxo", 800, 600, 16},
        {"  first.vxo   second.vxo ", 0, 1, "second.vxo", 640, 480, 0},
        {"/unknown /d3dsw /nomrm", 0, 1, "brelt.vxo", 640, 480, 0},
        {"/sw", 0, 2, "brelt.vxo", 640, 480, 8},
        {"/Sw /full", 1, 2, "brelt.vxo", 640, 480, 8},
        {"C:\\Program Files\\x.vxo", 0, 1, "Files\\x.vxo", 640, 480, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each row is a complete start and shutdown, in addition to the SetUp and TearDown that
        // the test framework runs around the whole test.
        SetUp();
        ASSERT_EQ(Start(c.line), 0u);
        EXPECT_EQ(g_app_settings.m_full_screen, c.full_screen);
        EXPECT_EQ(g_app_settings.m_device_type, c.type);
        EXPECT_STREQ(g_model_file_name, c.model);
        TestDevice* dev = Head(0);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->GetDeviceType(), c.type);
        EXPECT_EQ(dev->m_width, static_cast<f32>(c.width));
        EXPECT_EQ(dev->m_height, static_cast<f32>(c.height));
        // The device and the settings can differ. For "/sw" the setting stays 0, yet the device is
        // full screen at 640x480 with 8 bits, which is why this compares with the depth and not
        // with full_screen.
        EXPECT_EQ(dev->m_full_screen != 0, c.bpp != 0);
        if (c.bpp) {
            EXPECT_EQ(dev->m_display_mode->m_bpp, c.bpp);
        }
        EXPECT_EQ(g_app_settings.m_display_device[0], g_graphics_engine->GetPrimaryDisplayDevice());
        EXPECT_FALSE(g_graphics_engine->IsMRMEnabled());
        EXPECT_EQ(win::GetWindowLongA(Window(), win::GWL_USERDATA), reinterpret_cast<win::LONG_PTR>(m_app))
            << "the device-created callback marks the window";
        EXPECT_EQ(m_app->m_move.x, 0.0f);
        TearDown();
        // Without this the framework's own TearDown would delete the last application a second
        // time.
        m_app = nullptr;
    }
}

TEST_F(AppTest, CommandLineIsSplitInPlace)
{
    ASSERT_EQ(Start("/d3dsw model.vxo"), 0u);
    EXPECT_EQ(std::string(m_line.data()), "/d3dsw");
    // "/d3dsw" fills indexes 0 to 5 and the blank at 6 has become a terminating zero, so the next
    // word starts at 7.
    EXPECT_EQ(std::string(m_line.data() + 7), "model.vxo");
    EXPECT_NE(g_model_file_name, m_line.data() + 7) << "the model name is a copy of its own";
    char line[] = "a.vxo";
    m_app->ParseCommandLine(line);
    // Overwriting the parsed buffer would change the model name too if the name still pointed into
    // it.
    line[0] = 'x';
    EXPECT_STREQ(g_model_file_name, "a.vxo");
}

// The program name is left out, and an argument that contains a blank is joined without quotes.
// The parser would then see "my" and "model.vxo" as separate words.
TEST_F(AppTest, ProgramEntryJoinsArgumentsWithBlanks)
{
    char program[] = "kavorin-tool", a[] = "/full", b[] = "my model.vxo";
    char* argv[] = {program, a, b};
    EXPECT_EQ(KVR_JoinCommandLine(3, argv), "/full my model.vxo");
    EXPECT_EQ(KVR_JoinCommandLine(1, argv), "");
}

// fail_initialise is the number of device initialisations that will fail. With 2, both windowed
// attempts fail and the third, in full screen, succeeds.
TEST_F(AppTest, WindowedStartFailureIsRetriedFullScreen)
{
    Script().fail_initialise = 2;  // the windowed attempt and its windowed retry
    ASSERT_EQ(Start(""), 0u);
    EXPECT_EQ(g_app_settings.m_full_screen, 1) << "the settings keep full screen";
    ASSERT_NE(Head(0), nullptr);
    EXPECT_TRUE(Head(0)->m_full_screen);
    EXPECT_TRUE(g_graphics_engine->m_active);
}

TEST_F(AppTest, StartFailuresGiveTheirStatus)
{
    // Far more failures than there are retries, so the full-screen fallback fails as well. The
    // settings still end up at full screen, because the fallback changed them before failing.
    Script().fail_initialise = 1000;
    EXPECT_EQ(Start(""), 1u);
    EXPECT_FALSE(g_graphics_engine->m_active);
    EXPECT_EQ(g_app_settings.m_full_screen, 1);
    TearDown();
    m_app = nullptr;

    SetUp();
    // Has to follow SetUp, which makes sure the module is registered. Without it the start ends
    // before any device is made.
    win::UnregisterModule("DDRAW");
    EXPECT_EQ(Start(""), 1u) << "Init fails without DirectDraw";
    ASSERT_NE(g_graphics_engine, nullptr);
    EXPECT_FALSE(g_graphics_engine->m_active);
    EXPECT_EQ(Script().made, 0);
}

// Reports success without calling the callback once, so the engine gets an empty adapter list and
// not an enumeration error.
dx::HRESULT EnumerateNothing(dx::LPDDENUMCALLBACKEXA, void*, u32) { return 0; }
dx::HRESULT CreateNothing(dx::GUID*, void**, const dx::IID&, dx::IUnknown*) { return dx::DDERR_GENERIC; }

// Covers the case where DirectDraw is present but finds no adapter. The start must give status 1
// and an inactive engine before a device is made.
TEST_F(AppTest, NoPrimaryAdapterFailsCleanly)
{
    win::RegisterModule("DDRAW",
                        {{"DirectDrawEnumerateExA", reinterpret_cast<win::FARPROC>(&EnumerateNothing)},
                         {"DirectDrawCreateEx", reinterpret_cast<win::FARPROC>(&CreateNothing)}});
    // The engine's default callbacks report during the start, to standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Start("/full"), 1u);
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_graphics_engine->m_display_devices.empty());
    EXPECT_FALSE(g_graphics_engine->m_active);
    EXPECT_NE(reported.find("No primary display device"), std::string::npos) << reported;
    EXPECT_EQ(Script().made, 0);
}

TEST_F(AppTest, FullScreenOnAnAdapterWithout800x600x16FailsOverCleanly)
{
    // The card's one mode is 640x480 with 16 bits, so the usual 800x600 full-screen mode cannot be
    // found. The settings fall back to the mode that exists, and the start succeeds in a window.
    dx::AdapterInfo small;
    small.guid = dx::GUID{0x1234, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
    small.description = "Small card";
    small.driver_name = "small";
    small.display_index = 0;
    small.primary = true;
    small.desktop_rect = dx::RECT{0, 0, 640, 480};
    small.desktop = dx::DisplayModeInfo{640, 480, 16};
    small.modes = {{640, 480, 16}};
    small.vendor_id = 0x102B;
    small.device_id = 0x0525;
    dx::SetAdaptersForTesting({small});
    testing::internal::CaptureStderr();
    ASSERT_EQ(Start("/full"), 0u);
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_app_settings.m_display_mode[0], g_graphics_engine->GetPrimaryDisplayDevice()->FindMode(640, 480, 16));
    ASSERT_NE(Head(0), nullptr);
    EXPECT_FALSE(Head(0)->m_full_screen) << "the windowed retry";
    EXPECT_NE(reported.find("no display mode"), std::string::npos) << reported;
}

// The hook runs at the clock reading, which comes after the settings are applied and before the
// heads are drawn. A setting changed in pass 2 therefore takes effect in pass 3, and a quit posted
// in pass 3 still lets that pass draw.
TEST_F(AppTest, IdlePassesDrawEachReadyHeadAndQuitEndsTheLoop)
{
    ASSERT_EQ(Start(""), 0u);
    // Only the settings are changed here; the loop creates the device of head 1 at the start of
    // its first pass.
    g_app_settings.m_display_device[1] = g_graphics_engine->GetPrimaryDisplayDevice();
    g_app_settings.m_display_mode[1] = g_app_settings.m_display_device[1]->FindMode(640, 480, 16);
    g_on_pass = [](int pass) {
        Script().calls.push_back("A:clock");
        if (pass == 2) g_app_settings.m_texture_detail = 3;
        if (pass == 3) win::PostQuitMessage(4);
    };
    // Drops the calls made by Start, so the expected list begins with the first pass.
    Script().calls.clear();
    g_counter = 0;
    // The loop gives 0 although the quit message carries 4: the exit code of the message is not
    // passed on.
    EXPECT_EQ(RunApp(), 0);
    EXPECT_FALSE(m_app_gone);
    const std::vector<std::string> expected = {// pass 1: head 1's device appears, then the clock, the tick, both heads
                                               "1:Initialise", "1:SetMode", "1:InitialiseRendering", "1:SetTexture",
                                               "0:SetGamma", "1:SetGamma", "1:RefreshDisplay", "1:SetCursor",
                                               "1:RefreshDisplay", "A:clock", "A:render0", "A:render1",
                                               // pass 2: nothing to apply
                                               "A:clock", "A:render0", "A:render1",
                                               // pass 3: the texture detail set in pass 2 is applied before the clock
                                               "0:ChooseTextureFormats", "1:ChooseTextureFormats", "0:EvictAllTextures",
                                               "1:EvictAllTextures", "A:clock", "A:render0", "A:render1"};
    EXPECT_EQ(Script().calls, expected);
    // Each pass starts with the move cleared; head 1 sees what head 0's frame left.
    EXPECT_EQ(m_app->moves_seen, (std::vector<float>{0, 1, 0, 1, 0, 1}));
    // The last frame left 1 here, so the loop has cleared the move once more before returning.
    EXPECT_EQ(m_app->m_move.x, 0.0f);
    EXPECT_TRUE(g_graphics_engine->m_current_time >= 0.0f);
}

TEST_F(AppTest, LoopEndsWhenTheDisplayCannotBeKeptUp)
{
    ASSERT_EQ(Start(""), 0u);
    // No quit message is scripted, so the loop can only end through the failed re-creation that
    // the Alt+Enter below leads to. That ending gives 1 instead of 0 and leaves the application
    // alive.
    g_on_pass = [](int) {};
    win::PostMessageA(Window(), win::WM_SYSKEYDOWN, win::VK_RETURN, win::KF_ALTDOWN_BIT);
    Script().fail_initialise = 1000;
    EXPECT_EQ(RunApp(), 1);
    EXPECT_FALSE(m_app_gone);
}

TEST_F(AppTest, AltEnterTogglesFullScreenAtTheNextIdlePass)
{
    ASSERT_EQ(Start(""), 0u);
    // A plain Enter must not toggle: the first frame is still expected in a window.
    win::PostMessageA(Window(), win::WM_KEYDOWN, win::VK_RETURN, 1);
    // A key posted in one pass is dispatched before the next one, so the three frames are drawn
    // windowed, full screen and windowed again. The made count of 3 is the start plus two toggles.
    g_on_pass = [this](int pass) {
        if (pass == 1) win::PostMessageA(Window(), win::WM_SYSKEYDOWN, win::VK_RETURN, 1 | win::KF_ALTDOWN_BIT);
        if (pass == 2) win::PostMessageA(Window(), win::WM_SYSKEYDOWN, win::VK_RETURN, 1 | win::KF_ALTDOWN_BIT);
        if (pass == 3) win::PostQuitMessage(0);
    };
    EXPECT_EQ(RunApp(), 0);
    EXPECT_EQ(m_app->full_screen_seen, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(g_app_settings.m_full_screen, 0);
    EXPECT_EQ(Script().made, 3) << "each toggle re-creates head 0";
}

TEST_F(AppTest, MinimisedWindowStopsDrawingUntilReactivated)
{
    ASSERT_EQ(Start(""), 0u);
    g_on_pass = [this](int pass) {
        // The high word of wParam is the minimised flag. With 1 the device is destroyed, while
        // FrameMessages sends 0 and the device stays.
        if (pass == 1) win::PostMessageA(Window(), win::WM_ACTIVATE, win::MAKEWPARAM(win::WA_INACTIVE, 1), 0);
        if (pass == 2) {
            EXPECT_EQ(g_graphics_engine->m_devices[0], nullptr) << "minimising destroyed the device";
            win::PostMessageA(Window(), win::WM_ACTIVATE, win::MAKEWPARAM(win::WA_ACTIVE, 0), 0);
        }
        // The clock is read in pass 2 although nothing is drawn, so the hook can still post the
        // activation that brings the device back for pass 3.
        if (pass == 4) win::PostQuitMessage(0);
    };
    EXPECT_EQ(RunApp(), 0);
    EXPECT_EQ(m_app->moves_seen.size(), 3u) << "passes 1, 3 and 4 draw; pass 2 does not";
    EXPECT_EQ(Script().made, 2);
}

// Looks up the SDL window id when called, so the handle must still have an SDL window. The
// finished event keeps that id even after the window is destroyed.
SDL_Event SizeEvent(win::HWND window, int width, int height)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.windowID = SDL_GetWindowID(win::GetSDLWindow(window));
    e.window.data1 = width;
    e.window.data2 = height;
    return e;
}

TEST_F(AppTest, AUserResizeRecreatesOnceAndSettles)
{
    ASSERT_EQ(Start(""), 0u);
    if (!win::GetSDLWindow(Window())) GTEST_SKIP() << "no SDL window without a video driver";
    win::HWND first = Window();
    // Built before the resize, because the first window is gone by the time the event is sent.
    const SDL_Event stale = SizeEvent(first, 640, 480);
    g_on_pass = [&](int pass) {
        if (pass == 1) win::ProcessSDLEvent(SizeEvent(Window(), 800, 600));
        if (pass == 2) {
            // The old window's late events, and the new window reporting the size it
            // was made with, ask for nothing.
            win::ProcessSDLEvent(stale);
            win::ProcessSDLEvent(SizeEvent(Window(), 800, 600));
        }
        // Passes 3 to 5 leave time for a chain of re-creations to show. The two devices made are
        // the one from Start and the one for 800x600.
        if (pass == 6) win::PostQuitMessage(0);
    };
    EXPECT_EQ(RunApp(), 0);
    EXPECT_EQ(Script().made, 2) << "one re-creation, no chain of them";
    EXPECT_NE(Window(), first);
    win::RECT client;
    win::GetClientRect(Window(), &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    EXPECT_EQ(Head(0)->m_width, 800.0f);
    EXPECT_EQ(m_app->moves_seen.size(), 6u) << "every pass drew";
}

// ESC detaches the application from its window at once, but the object is deleted only when the
// loop finishes. The 'B' pressed afterwards is still dispatched, and must not reach the
// application.
TEST_F(AppTest, EscapeDeletesTheApplicationOnlyWhenTheLoopIsDone)
{
    ASSERT_EQ(Start(""), 0u);
    // Window creation sends messages before the callback marks the window; dropping them leaves
    // those that follow the deletion.
    g_default_path.clear();
    win::HWND window = Window();
    win::PostMessageA(window, win::WM_KEYDOWN, win::VK_ESCAPE, 1);
    win::PostMessageA(window, win::WM_KEYDOWN, 'B', 1);
    g_on_pass = [](int) { ADD_FAILURE() << "no idle pass after ESC"; };
    EXPECT_EQ(RunApp(), 0);
    EXPECT_TRUE(m_app_gone);
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(g_application, nullptr);
    // The character of ESC and the later key went to the default procedure.
    EXPECT_EQ(g_default_path, (std::vector<win::UINT>{win::WM_CHAR, win::WM_KEYDOWN, win::WM_CHAR}));
    win::MSG msg;
    EXPECT_FALSE(win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) << "one quit message only";
    EXPECT_TRUE(win::IsWindow(window)) << "the window stays for the engine";
}

// The application is detached before the default handling destroys the window, so the messages of
// that destruction find no application and appear in g_default_path.
TEST_F(AppTest, CloseDeletesTheApplicationAndTheWindow)
{
    ASSERT_EQ(Start(""), 0u);
    g_default_path.clear();
    win::HWND window = Window();
    win::PostMessageA(window, win::WM_CLOSE, 0, 0);
    g_on_pass = [](int) { ADD_FAILURE() << "no idle pass after WM_CLOSE"; };
    EXPECT_EQ(RunApp(), 0);
    EXPECT_TRUE(m_app_gone);
    EXPECT_FALSE(win::IsWindow(window)) << "the default handling destroyed it";
    EXPECT_EQ(g_default_path, (std::vector<win::UINT>{win::WM_ACTIVATE, win::WM_KILLFOCUS, win::WM_DESTROY}));
    // The engine outlives the application and shuts down without it.
    delete g_graphics_engine;
    // The null keeps TearDown from deleting the engine again.
    g_graphics_engine = nullptr;
}

// With no dispatch in progress nothing further up the stack uses the object, so there is no reason
// to defer the delete.
TEST_F(AppTest, DeletionOutsideTheLoopIsImmediate)
{
    ASSERT_EQ(Start(""), 0u);
    KVR_Windows_Application::DeleteApplication(m_app);
    // RunApp normally sets this; here the test called the deletion itself.
    m_app_gone = true;
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(win::GetWindowLongA(Window(), win::GWL_USERDATA), 0) << "the window no longer leads to it";
    win::MSG msg;
    ASSERT_TRUE(win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE));
    EXPECT_EQ(msg.message, win::WM_QUIT) << "the destructor posts the quit message";
    EXPECT_EQ(msg.wParam, 0u);
}

// Calls WindowProc directly, without the queue, so the effect of each message can be checked at
// once and no device is re-created in between.
TEST_F(AppTest, FrameMessages)
{
    ASSERT_EQ(Start(""), 0u);
    KVR_GraphicsEngine* engine = g_graphics_engine;
    win::HWND window = Window();
    EXPECT_EQ(m_app->WindowProc(window, win::WM_ERASEBKGND, 0, 0), 1);

    // Any value other than -1 would do; it makes the reset to -1 visible.
    engine->m_current_time = 3.0f;
    m_app->WindowProc(window, win::WM_SIZE, win::SIZE_RESTORED, win::MAKELPARAM(700, 500));
    EXPECT_TRUE(engine->m_resize_pending);
    EXPECT_EQ(engine->m_window_width, 700);
    EXPECT_EQ(engine->m_window_height, 500);
    EXPECT_EQ(engine->m_current_time, -1.0f) << "the clock is reset";

    engine->m_current_time = 3.0f;
    m_app->WindowProc(window, win::WM_SETFOCUS, 0, 0);
    EXPECT_EQ(engine->m_current_time, -1.0f);

    m_app->WindowProc(window, win::WM_ACTIVATE, win::MAKEWPARAM(win::WA_INACTIVE, 0), 0);
    EXPECT_FALSE(engine->m_active);
    EXPECT_NE(engine->m_devices[0], nullptr);
    m_app->WindowProc(window, win::WM_ACTIVATE, win::MAKEWPARAM(win::WA_CLICKACTIVE, 0), 0);
    EXPECT_TRUE(engine->m_active);

    // Both parts are needed for the toggle, the Enter key and the Alt bit in lParam. The first two
    // calls lack one each.
    m_app->WindowProc(window, win::WM_SYSKEYDOWN, win::VK_RETURN, 0);
    EXPECT_EQ(g_app_settings.m_full_screen, 0) << "Enter without Alt";
    m_app->WindowProc(window, win::WM_SYSKEYDOWN, 'X', win::KF_ALTDOWN_BIT);
    EXPECT_EQ(g_app_settings.m_full_screen, 0);
    m_app->WindowProc(window, win::WM_SYSKEYDOWN, win::VK_RETURN, win::KF_ALTDOWN_BIT);
    EXPECT_EQ(g_app_settings.m_full_screen, 1);

    m_app->OnKeyDown('Q');
    EXPECT_EQ(g_deleted, 0) << "only ESC ends the program";

    // Mouse moves place the cursor that head 0's device draws.
    m_app->WindowProc(window, win::WM_MOUSEMOVE, 0, win::MAKELPARAM(123, 45));
    EXPECT_EQ(engine->m_devices[0]->m_cursor_x, 123);
    EXPECT_EQ(engine->m_devices[0]->m_cursor_y, 45);
}

// Time is the distance from the first reading divided by the frequency: 25,000,000 ticks after the
// start give 2.5 seconds. The large starting value must not show, and a repeated reading adds
// nothing.
TEST_F(AppTest, ClockCountsFromTheFirstCall)
{
    struct Step {
        std::int64_t counter;
        float seconds;
    } steps[] = {
        {123456789, 0.0f}, {123456789 + 5000000, 0.5f}, {123456789 + 5000000, 0.5f}, {123456789 + 25000000, 2.5f}};
    for (const Step& s : steps) {
        g_counter = s.counter;
        EXPECT_FLOAT_EQ(GetClockSeconds(), s.seconds) << s.counter;
    }
    // The low 32 bits wrap between two readings.
    KVR_SetClockSource(ScriptedClock);
    g_counter = 0xFFFFFF00LL;
    EXPECT_EQ(GetClockSeconds(), 0.0f);
    // The distance is 0x200, or 512 ticks, although the low 32 bits fall from 0xFFFFFF00 to 0x100.
    g_counter = 0x100000100LL;
    EXPECT_FLOAT_EQ(GetClockSeconds(), 512.0f / 10000000.0f);
}

// At 14400 seconds neighbouring float values are about 0.001 s apart, ten times the 0.0001 s of
// one frame. Adding such frames to a float total would lose them, so the total has to be kept more
// precisely and rounded when returned.
TEST_F(AppTest, ClockKeepsRunningAfterHoursOfFastFrames)
{
    KVR_SetClockSource(ScriptedClock);
    g_counter = 0;
    GetClockSeconds();
    // Four hours, in readings a few minutes apart.
    for (int i = 0; i < 48; ++i) {
        g_counter += 3000000000LL;  // 300 s
        GetClockSeconds();
    }
    const float after_hours = GetClockSeconds();
    EXPECT_FLOAT_EQ(after_hours, 14400.0f);
    // Then frames of a tenth of a millisecond: the sum must keep growing.
    float previous = after_hours, last = after_hours;
    for (int i = 0; i < 200; ++i) {
        g_counter += 1000;
        last = GetClockSeconds();
        // Equality is allowed, since several frames can round to the same float.
        EXPECT_GE(last, previous);
        previous = last;
    }
    // 200 frames of 1000 ticks are 0.02 s; the tolerance covers about two float steps at this
    // size.
    EXPECT_NEAR(last - after_hours, 0.02f, 0.002f);
}

// 6,000,000,000 ticks exceed 2^32, which is 4,294,967,296, so a 32-bit difference would report far
// less than 600 seconds.
TEST_F(AppTest, ClockMeasuresLongGapsWholeAndNeverRunsBack)
{
    KVR_SetClockSource(ScriptedClock);
    g_counter = 1000;
    EXPECT_EQ(GetClockSeconds(), 0.0f);
    // Ten minutes between two readings: more ticks than the counter's low 32 bits hold.
    g_counter += 6000000000LL;
    EXPECT_FLOAT_EQ(GetClockSeconds(), 600.0f);
    // A reading that goes back keeps the time where it was; the next one goes on from it.
    g_counter -= 5000000;
    EXPECT_FLOAT_EQ(GetClockSeconds(), 600.0f);
    g_counter += 15000000;
    // This reading is 10,000,000 ticks beyond the highest one so far, hence one second more, and
    // not the 1.5 seconds that have passed since the lowered reading.
    EXPECT_FLOAT_EQ(GetClockSeconds(), 601.0f);
}

// Type 2 becomes 1 and the other tested values become 2, so an unexpected setting such as 0 or 5
// also ends at a known type.
TEST_F(AppTest, SettingsToggles)
{
    ASSERT_EQ(Start(""), 0u);
    struct Case {
        i32 before, after;
    } cases[] = {{1, 2}, {2, 1}, {5, 2}, {0, 2}};
    for (const Case& c : cases) {
        g_app_settings.m_device_type = c.before;
        m_app->ToggleDeviceType();
        EXPECT_EQ(g_app_settings.m_device_type, c.after) << c.before;
    }
    g_app_settings.m_device_type = 1;

    m_app->ToggleSecondDisplay();
    EXPECT_EQ(g_app_settings.m_display_device[1], nullptr) << "one display: no second head";
    EXPECT_EQ(g_app_settings.m_display_mode[1], nullptr);
    // Sets the second head by hand, as one adapter gives the toggle nothing to choose. Switching
    // off must clear the device and its mode together.
    g_app_settings.m_display_device[1] = g_graphics_engine->GetPrimaryDisplayDevice();
    g_app_settings.m_display_mode[1] = g_app_settings.m_display_device[1]->FirstMode();
    m_app->ToggleSecondDisplay();
    EXPECT_EQ(g_app_settings.m_display_device[1], nullptr);
    EXPECT_EQ(g_app_settings.m_display_mode[1], nullptr);
}

}  // namespace
