// Engine display management: SetDisplayState and ApplySettings decisions, device
// creation with its fall-backs, the main window, resizing, brightness, texture detail.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DirectX/DDraw.h"
#include "KVR_Device.h"
#include "KVR_DisplayDevice.h"
#include "KVR_EngineSettings.h"
#include "KVR_GraphicsEngine.h"
#include "DeviceSupport.h"
#include "WinSupport.h"
#include "Windows/Windows.h"
#include "support/TestSupport.h"

using wintest::CountCalls;
using wintest::Script;
using wintest::TestDevice;

namespace {

using kvr_test::Messages;

// Written by the two callbacks below, which take no user pointer and so can only report through
// globals. SetUp resets them before each test.
int g_created_callbacks = 0, g_textures_changed = 0;
KVR_Device* g_last_created = nullptr;
// A std::function, so that a test can install a lambda with captures. OnCreated calls it only when
// it is set, and SetUp empties it again.
std::function<void()> g_on_created;  // what the application does when a device is made

// Records the device before running the hook, so a hook can already read g_last_created. Because
// the engine makes this call, the hook runs in the middle of a SetDisplayState or CreateDevice
// call.
void OnCreated(KVR_GraphicsEngine*, KVR_Device* device)
{
    ++g_created_callbacks;
    g_last_created = device;
    if (g_on_created) g_on_created();
}
void OnTexturesChanged(KVR_GraphicsEngine*) { ++g_textures_changed; }

win::LRESULT EngineWindowProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l)
{
    return win::DefWindowProcA(h, m, w, l);
}

// Used both as the window class name and as the name handed to the engine's constructor.
constexpr const char* kName = "DisplayTest";

// Gives each test an active engine with the primary adapter and 800 x 600 x 16 chosen for head 0,
// but no device yet: the first SetDisplayState(2) has to make it. Tests edit m_settings between
// passes and watch what the next pass does.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVR_EnsureDirectDrawModule();
        dx::SetAdaptersForTesting({});
        wintest::UseTestDevices();
        Messages().Clear();
        g_created_callbacks = 0;
        g_textures_changed = 0;
        g_last_created = nullptr;
        g_on_created = nullptr;
        win::WNDCLASSA wc{};
        wc.lpfnWndProc = EngineWindowProc;
        wc.lpszClassName = kName;
        win::RegisterClassA(&wc);

        m_engine = new KVR_GraphicsEngine(kName, &m_settings);
        g_graphics_engine = m_engine;
        kvr_test::InstallCapture(m_engine);
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // therefore has to cope with a half-prepared fixture.
        ASSERT_EQ(m_engine->Init(OnCreated, OnTexturesChanged), 0u);
        m_primary = m_engine->GetPrimaryDisplayDevice();
        ASSERT_NE(m_primary, nullptr);
        m_settings.m_display_device[0] = m_primary;
        m_settings.m_display_mode[0] = m_primary->FindMode(800, 600, 16);
        ASSERT_NE(m_settings.m_display_mode[0], nullptr);
        // Set by hand because an inactive engine ignores SetDisplayState, as the first test shows.
        m_engine->m_active = true;
        // Tests compare the whole call list, so anything logged during Init has to go first.
        Script().calls.clear();
    }
    void TearDown() override
    {
        // The engine goes first: its devices must be gone before the alive count is checked, and
        // its window before the class is unregistered. A test that has already deleted the engine
        // leaves a null pointer here, which delete accepts.
        delete m_engine;
        g_graphics_engine = nullptr;
        wintest::ClearQueue();
        win::UnregisterClassA(kName, nullptr);
        EXPECT_EQ(Script().alive, 0) << "every device was deleted";
        wintest::StopTestDevices();
    }
    // An unchecked cast, valid because UseTestDevices was called before the engine existed. An
    // empty head gives null, so tests assert on the result before using it.
    TestDevice* Head(int head) { return static_cast<TestDevice*>(m_engine->m_devices[head]); }
    // Reads the stored handle directly, without the validity check and error report that GetWindow
    // adds for a destroyed window.
    win::HWND Window() { return static_cast<win::HWND>(m_engine->m_window); }

    // The engine keeps a pointer to this object, so changes made by a test are seen at the next
    // pass. It outlives the engine, which TearDown deletes.
    KVR_EngineSettings m_settings;
    KVR_GraphicsEngine* m_engine = nullptr;
    KVR_DisplayDevice* m_primary = nullptr;
};

TEST_F(DisplayTest, InactiveEngineDoesNothing)
{
    m_engine->m_active = false;
    // Zero is also the result when nothing was done, so a zero return alone does not prove that a
    // device exists.
    EXPECT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(m_engine->m_display_state, KVR_DISPLAY_OFF) << "not even the state is stored";
    EXPECT_EQ(Script().made, 0);
    EXPECT_EQ(m_engine->Tick(1.0f), 1);
    // The clock still holds its starting value of -1, since an inactive Tick returns 1 without
    // storing the time.
    EXPECT_EQ(m_engine->m_current_time, -1.0f);
}

TEST_F(DisplayTest, StateOneIsStoredAndTheNextTwoIsAChange)
{
    // State 1 is the off state: it is stored without making a device, and moving on to state 2
    // then creates one.
    EXPECT_EQ(m_engine->SetDisplayState(1), 0);
    EXPECT_EQ(m_engine->m_display_state, KVR_DISPLAY_OFF);
    EXPECT_EQ(Script().made, 0);
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Script().made, 1);
    // ShowCursor returns the counter after the change, so raising it and subtracting one gives the
    // value the engine left. The FALSE call on the next line puts that value back.
    const int count = win::ShowCursor(win::TRUE) - 1;
    win::ShowCursor(win::FALSE);
    EXPECT_LT(count, 0) << "the render state hides the system cursor";
    // Raises the counter until the cursor is visible again, so that this test does not leave it
    // hidden.
    while (win::ShowCursor(win::TRUE) < 0) {}
}

TEST_F(DisplayTest, WindowedStartCreatesDeviceAndWindowInOrder)
{
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    TestDevice* dev = Head(0);
    ASSERT_NE(dev, nullptr);
    // Compares the complete list, so an extra, missing or reordered call fails. The number before
    // the colon is the head. The mode is set before rendering is initialised, and texture, gamma
    // and cursor follow only once rendering is up.
    EXPECT_EQ(Script().calls,
              (std::vector<std::string>{"0:Initialise", "0:SetMode", "0:InitialiseRendering", "0:SetTexture",
                                        "0:SetGamma", "0:RefreshDisplay", "0:SetCursor", "0:RefreshDisplay"}));
    EXPECT_TRUE(m_engine->m_active);
    EXPECT_FALSE(dev->m_full_screen);
    EXPECT_EQ(dev->m_display_state, 2);
    EXPECT_EQ(dev->GetDisplayDevice(), m_primary);
    // A windowed head does not take its size from the chosen 800 x 600 mode; without a resize
    // request it opens at 640 x 480.
    EXPECT_EQ(dev->m_width, 640.0f);
    EXPECT_EQ(dev->m_height, 480.0f);
    // This is the gamma for the untouched brightness setting. A later test sets brightness 7 and
    // expects 0.7.
    EXPECT_FLOAT_EQ(dev->m_gamma, 0.5f);
    EXPECT_EQ(g_created_callbacks, 1);
    EXPECT_EQ(g_last_created, dev);

    win::HWND window = m_engine->GetWindow();
    ASSERT_NE(window, nullptr);
    win::RECT client;
    win::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    win::RECT frame;
    win::GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, 0) << "the frame stands at the screen origin";
    EXPECT_EQ(frame.top, 0);
    // WS_OVERLAPPEDWINDOW combines several style bits, so the masked value is compared with the
    // whole mask; a plain non-zero test would pass with just one of them set.
    EXPECT_EQ(win::GetWindowLongA(window, win::GWL_STYLE) & static_cast<win::LONG_PTR>(win::WS_OVERLAPPEDWINDOW),
              static_cast<win::LONG_PTR>(win::WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(win::GetFocus(), window);

    // The next pass with nothing changed does nothing.
    Script().calls.clear();
    // A pass is meant to be repeatable: with the same state and settings it must not touch the
    // device at all.
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_TRUE(Script().calls.empty());
}

TEST_F(DisplayTest, CreateWindowReportPrintsTheWholeHandle)
{
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "CreateWindow: HWND 0x%" PRIxPTR,
                  reinterpret_cast<std::uintptr_t>(Window()));
    ASSERT_FALSE(Messages().warnings.empty());
    EXPECT_EQ(Messages().warnings.back(), expected);
    // On a 64-bit build the handle must need more than eight hex digits. With a shorter handle,
    // the comparison above would also pass if the report printed only the low 32 bits.
    if (sizeof(void*) == 8) {
        EXPECT_GT(std::string(expected).size(), std::string("CreateWindow: HWND 0x").size() + 8);
    }
}

TEST_F(DisplayTest, RecreateVersusRemode)
{
    // Walks one engine through three kinds of change. A new mode keeps the device, while a new
    // full-screen flag or device type replaces it.
    m_settings.m_full_screen = 1;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    TestDevice* dev = Head(0);
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->m_full_screen);
    EXPECT_EQ(dev->m_width, 800.0f);
    EXPECT_EQ(dev->m_display_mode, m_settings.m_display_mode[0]);
    EXPECT_EQ(win::GetWindowLongA(Window(), win::GWL_STYLE) & static_cast<win::LONG_PTR>(win::WS_POPUP),
              static_cast<win::LONG_PTR>(win::WS_POPUP));
    win::RECT client;
    win::GetClientRect(Window(), &client);
    EXPECT_EQ(client.right, 800) << "the window takes the mode's size";

    // Only the mode changes: re-mode, same device.
    Script().calls.clear();
    m_settings.m_display_mode[0] = m_primary->FindMode(1024, 768, 16);
    ASSERT_NE(m_settings.m_display_mode[0], nullptr);
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    // The same pointer together with an unchanged made count shows that the device was kept, not
    // deleted and allocated again at the same address.
    EXPECT_EQ(Head(0), dev);
    EXPECT_EQ(Script().made, 1);
    // Textures and surfaces are given up before the new mode is set. InitialiseRendering is absent
    // because the device itself is kept.
    EXPECT_EQ(Script().calls,
              (std::vector<std::string>{"0:EvictAllTextures", "0:ReleaseSurfaces", "0:SetMode", "0:SetCursor",
                                        "0:RefreshDisplay"}));
    EXPECT_EQ(dev->m_width, 1024.0f);

    // The full-screen flag changes: a new device and a new window.
    win::HWND old_window = Window();
    m_settings.m_full_screen = 0;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Script().made, 2);
    EXPECT_NE(Window(), old_window);
    // The replaced window has to be destroyed as well, not merely dropped from the engine.
    EXPECT_FALSE(win::IsWindow(old_window));
    EXPECT_FALSE(Head(0)->m_full_screen);

    // The device type changes: a new device.
    m_settings.m_device_type = 7;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Script().made, 3);
    EXPECT_EQ(Head(0)->GetDeviceType(), 7);
}

TEST_F(DisplayTest, FailedFullScreenCreationRetriesWindowedAt640x480x16)
{
    m_settings.m_full_screen = 1;
    // Makes the full-screen attempt fail while leaving windowed creation working, so the retry can
    // succeed and the pass still returns 0.
    Script().fail_full_screen = true;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    TestDevice* dev = Head(0);
    ASSERT_NE(dev, nullptr);
    EXPECT_FALSE(dev->m_full_screen);
    KVR_DisplayMode* fallback = m_primary->FindMode(640, 480, 16);
    EXPECT_EQ(m_settings.m_display_mode[0], fallback) << "the retry's mode is written back";
    EXPECT_EQ(dev->m_display_mode, fallback);
    // One device for the failed full-screen attempt and one for the windowed retry.
    EXPECT_EQ(Script().made, 2);
    EXPECT_EQ(Messages().errors.size(), 1u) << "the failed Create is reported as an assertion";
    EXPECT_NE(Messages().errors[0].find("ASSERTION FAILED"), std::string::npos);
    EXPECT_TRUE(m_engine->m_active);
}

TEST_F(DisplayTest, AFailedRemodeRetriesAsAFailedCreationDoes)
{
    // With one failure only the re-mode fails, and the windowed retry rescues the pass. With two,
    // the retry's own SetMode fails as well and the pass returns 1.
    struct Case {
        int failures;  // of SetMode, from the re-mode on
        i32 result;
    } cases[] = {{1, 0}, {2, 1}};
    KVR_DisplayMode* fallback = m_primary->FindMode(640, 480, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        // Undoes what the previous case left behind. A case where both attempts fail also leaves
        // the engine inactive, and the next SetDisplayState would then do nothing.
        m_engine->DestroyDevice(0);
        m_engine->m_active = true;
        m_settings.m_full_screen = 1;
        m_settings.m_display_mode[0] = m_primary->FindMode(800, 600, 16);
        ASSERT_EQ(m_engine->SetDisplayState(2), 0);
        ASSERT_NE(Head(0), nullptr);
        m_settings.m_display_mode[0] = m_primary->FindMode(1024, 768, 16);
        // Armed only after the 800 x 600 device is up, so the failures count from the re-mode and
        // not from the first creation.
        Script().fail_set_mode = c.failures;
        EXPECT_EQ(m_engine->SetDisplayState(2), c.result);
        EXPECT_EQ(m_settings.m_display_mode[0], fallback) << "the retry's mode is written back";
        if (c.result != 0) {
            EXPECT_FALSE(m_engine->m_active);
            EXPECT_EQ(Head(0), nullptr);
            continue;
        }
        ASSERT_NE(Head(0), nullptr);
        EXPECT_TRUE(Head(0)->IsReady());
        EXPECT_FALSE(Head(0)->m_full_screen) << "the windowed retry";
        EXPECT_TRUE(m_engine->m_active);
        // The next pass goes back to full screen in the mode the settings kept.
        ASSERT_EQ(m_engine->SetDisplayState(2), 0);
        ASSERT_NE(Head(0), nullptr);
        EXPECT_TRUE(Head(0)->IsReady());
        EXPECT_TRUE(Head(0)->m_full_screen);
        // The mode is 640 x 480 x 16 rather than 1024 x 768: the retry overwrote the mode in the
        // settings but left m_full_screen at 1.
        EXPECT_EQ(Head(0)->m_display_mode, fallback);
    }
}

TEST_F(DisplayTest, FailureOfBothAttemptsReturnsOneAndLeavesTheEngineInactive)
{
    // Two failures use up both the first attempt and the windowed retry, so the pass has nothing
    // left to try.
    Script().fail_initialise = 2;
    EXPECT_EQ(m_engine->SetDisplayState(2), 1);
    EXPECT_FALSE(m_engine->m_active);
    EXPECT_EQ(m_engine->m_devices[0], nullptr);
    EXPECT_EQ(Script().made, 2);
    EXPECT_EQ(m_engine->Tick(0.5f), 1) << "nothing is drawn";
}

TEST_F(DisplayTest, CreationFailuresAtEachStep)
{
    // In the step columns 1 makes that step fail once and -1 leaves it working. Only a failure in
    // InitialiseRendering leaves the device on its head, and only a SetMode failure raises no
    // assertion.
    struct Case {
        const char* what;
        int initialise, set_mode, rendering;
        bool device_stays;
        size_t assertions;
    } cases[] = {
        {"Create", 1, -1, -1, false, 1},
        {"SetMode", -1, 1, -1, false, 0},
        {"InitialiseRendering", -1, -1, 1, true, 1},
    };
    for (const Case& c : cases) {
        Script().fail_initialise = c.initialise;
        Script().fail_set_mode = c.set_mode;
        Script().fail_initialise_rendering = c.rendering;
        Messages().errors.clear();
        g_created_callbacks = 0;
        // Calls CreateDevice directly, so the windowed retry made by SetDisplayState cannot hide
        // the failure.
        KVR_Device* dev = m_engine->CreateDevice(0, 1, 2, m_primary, m_settings.m_display_mode[0], false, 640, 480);
        EXPECT_EQ(dev, nullptr) << c.what;
        EXPECT_EQ(m_engine->m_devices[0] != nullptr, c.device_stays) << c.what;
        EXPECT_EQ(Messages().errors.size(), c.assertions) << c.what;
        EXPECT_FALSE(m_engine->m_active) << c.what;
        EXPECT_EQ(g_created_callbacks, 0) << c.what;
        // Needed after the InitialiseRendering case, where the head still holds a device although
        // CreateDevice returned null.
        m_engine->DestroyDevice(0);
    }
}

TEST_F(DisplayTest, FullScreenWithoutAModeFailsCleanlyWithAReport)
{
    m_settings.m_full_screen = 1;
    // Head 0 has no earlier device whose mode could stand in, so full-screen creation has to fail
    // and report it.
    m_settings.m_display_mode[0] = nullptr;  // an adapter without 800 x 600 x 16
    ASSERT_EQ(m_engine->SetDisplayState(2), 0) << "the windowed retry takes over";
    ASSERT_FALSE(Messages().errors.empty());
    EXPECT_NE(Messages().errors[0].find("no display mode"), std::string::npos) << Messages().errors[0];
    ASSERT_NE(Head(0), nullptr);
    EXPECT_FALSE(Head(0)->m_full_screen);
    EXPECT_EQ(m_settings.m_display_mode[0], m_primary->FindMode(640, 480, 16));

    // The same failure on head 1 through a direct call. That head is empty too, so null comes
    // back, and no retry follows at this level.
    EXPECT_EQ(m_engine->CreateDevice(1, 1, 2, m_primary, nullptr, true, 0, 0), nullptr);
}

TEST_F(DisplayTest, SoftwareDeviceIsAlwaysFullScreen640x480x8AndRemodedOnStateChanges)
{
    m_settings.m_device_type = KVR_DEVICE_SOFTWARE;
    // The flag is cleared on purpose: the software device goes full screen whatever the setting
    // says.
    m_settings.m_full_screen = 0;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    TestDevice* dev = Head(0);
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->m_full_screen);
    EXPECT_EQ(dev->m_display_mode, m_primary->FindMode(640, 480, 8));
    EXPECT_EQ(dev->GetDisplayDevice(), m_primary);

    Script().calls.clear();
    ASSERT_EQ(m_engine->SetDisplayState(3), 0);
    EXPECT_EQ(Head(0), dev) << "re-moded, not re-created";
    // The colour depth follows the display state: 8 bits in state 2 and 16 bits in state 3, both
    // at 640 x 480. Each change of state therefore needs a re-mode.
    EXPECT_EQ(dev->m_display_mode, m_primary->FindMode(640, 480, 16)) << "the desktop state's mode";
    EXPECT_EQ(dev->m_display_state, 3);
    EXPECT_EQ(CountCalls("FlipToGDISurface"), 1);
    // Raising the counter and subtracting one reads the engine's value, and the FALSE call below
    // restores it. Zero or more means the cursor is shown.
    EXPECT_GE(win::ShowCursor(win::TRUE) - 1, 0) << "desktop state shows the cursor";
    win::ShowCursor(win::FALSE);

    Script().calls.clear();
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Head(0), dev);
    EXPECT_EQ(CountCalls("SetMode"), 1);
    EXPECT_EQ(dev->m_display_mode, m_primary->FindMode(640, 480, 8));
}

TEST_F(DisplayTest, DesktopStateOfTheDirectXDeviceUsesThePrimaryAt640x480x16)
{
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    TestDevice* dev = Head(0);
    Script().calls.clear();
    ASSERT_EQ(m_engine->SetDisplayState(3), 0);
    EXPECT_EQ(Head(0), dev) << "windowed: same adapter, only the mode differs";
    EXPECT_EQ(dev->m_display_mode, m_primary->FindMode(640, 480, 16));
    EXPECT_EQ(CountCalls("FlipToGDISurface"), 1);
    Script().calls.clear();
    // A second pass in state 3 must not flip to the GDI surface again; only the move from state 2
    // to state 3 does so.
    ASSERT_EQ(m_engine->SetDisplayState(3), 0);
    EXPECT_EQ(CountCalls("FlipToGDISurface"), 0) << "only on a change of state";
}

TEST_F(DisplayTest, ResizeRequestRecreatesWindowedHeadAtTheNewSize)
{
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    // A marker value in the old window. The resize replaces the window, so the value survives only
    // if the engine copies it across.
    win::SetWindowLongA(Window(), win::GWL_USERDATA, 0x1234);
    // The request only records the size and sets the pending flag; the next SetDisplayState
    // carries it out and clears the flag.
    m_engine->RequestResize(800, 500, 0);
    EXPECT_TRUE(m_engine->m_resize_pending);
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_FALSE(m_engine->m_resize_pending);
    EXPECT_EQ(Script().made, 2) << "a new device";
    ASSERT_NE(Head(0), nullptr);
    EXPECT_EQ(Head(0)->m_width, 800.0f);
    EXPECT_EQ(Head(0)->m_height, 500.0f);
    win::RECT client;
    win::GetClientRect(Window(), &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 500);
    EXPECT_EQ(win::GetWindowLongA(Window(), win::GWL_USERDATA), 0x1234) << "user data survives the new window";

    // Zero sizes, and any request in full screen, are ignored.
    m_engine->RequestResize(0, 300, 0);
    // One zero dimension is enough to refuse the request, even though the height of 300 is usable.
    EXPECT_FALSE(m_engine->m_resize_pending);
    m_settings.m_full_screen = 1;
    // No pass has run since the flag was set, so head 0 is still windowed. The refusal therefore
    // comes from the setting, not from the device.
    m_engine->RequestResize(1024, 768, 0);
    EXPECT_FALSE(m_engine->m_resize_pending);
    m_engine->m_active = false;
    // Back to windowed, so that inactivity is the only reason left for ignoring the request.
    m_settings.m_full_screen = 0;
    m_engine->RequestResize(1024, 768, 0);
    EXPECT_FALSE(m_engine->m_resize_pending) << "ignored while inactive";
}

TEST_F(DisplayTest, SecondHeadIsFullScreenAndFollowsItsSettings)
{
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    win::HWND window = Window();
    // An adapter in slot 1 is what brings head 1 to life, and clearing it below makes the next
    // pass remove the device. Head 1 is full screen although head 0 is windowed.
    m_settings.m_display_device[1] = m_primary;
    m_settings.m_display_mode[1] = m_primary->FindMode(640, 480, 16);
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    ASSERT_NE(Head(1), nullptr);
    EXPECT_TRUE(Head(1)->m_full_screen);
    EXPECT_EQ(Window(), window) << "head 1 makes no window";
    EXPECT_EQ(m_engine->m_current_head, 0) << "head 0 is selected at the end";
    m_settings.m_display_device[1] = nullptr;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Head(1), nullptr);
}

TEST_F(DisplayTest, TextureDetailChanges)
{
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    // The steps build on each other: each starts from the detail index the previous one left. What
    // counts is the level derived from the index, so going from 3 to 4 keeps level 0 and evicts
    // nothing.
    struct Case {
        int detail;
        bool formats_change;
        int callbacks;  // textures-changed calls this step
        int evictions;
    } cases[] = {
        {3, false, 1, 1},  // level 1 -> 0
        {4, false, 0, 0},  // level 0 -> 0, formats unchanged
        {3, true, 1, 1},   // level 0 -> 0, new formats
        {3, true, 0, 0},   // same index: nothing is looked at
        {1, false, 1, 1},  // level 0 -> 2
        {0, true, 1, 1},   // level 2 -> 3: once, although the formats changed too
    };
    for (const Case& c : cases) {
        m_settings.m_texture_detail = c.detail;
        Script().formats_change = c.formats_change;
        Script().calls.clear();
        g_textures_changed = 0;
        ASSERT_EQ(m_engine->SetDisplayState(2), 0);
        EXPECT_EQ(m_engine->m_texture_detail, c.detail);
        EXPECT_EQ(g_textures_changed, c.callbacks) << c.detail;
        EXPECT_EQ(CountCalls("EvictAllTextures"), c.evictions) << c.detail;
    }
}

TEST_F(DisplayTest, TextureDetailLevelTable)
{
    // For type 1 the level is 3 minus the detail index, never below 0: index 1 gives 2, while 3
    // and 4 both give 0. For type 2 both indices tried give 0.
    struct Case {
        int detail, type, level;
    } cases[] = {{0, 1, 3}, {1, 1, 2}, {2, 1, 1}, {3, 1, 0}, {4, 1, 0}, {0, 2, 0}, {2, 2, 0}};
    for (const Case& c : cases) {
        m_engine->m_texture_detail = c.detail;
        m_settings.m_device_type = c.type;
        EXPECT_EQ(m_engine->GetTextureDetailLevel(), c.level) << c.detail << "/" << c.type;
    }
}

TEST_F(DisplayTest, GetWindowReportsADestroyedWindow)
{
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    // Destroys the window behind the engine's back, leaving it with a stale handle.
    win::DestroyWindow(Window());
    Messages().errors.clear();
    EXPECT_EQ(m_engine->GetWindow(), nullptr);
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_EQ(Messages().errors[0], "Invalid window handle");
}

TEST_F(DisplayTest, MinimisingInRenderStateDestroysReadyDevices)
{
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    m_engine->SetActive(true, true);
    EXPECT_TRUE(m_engine->m_active) << "the flag is stored";
    EXPECT_EQ(m_engine->m_devices[0], nullptr) << "and the ready device destroyed";
    // The display state has not changed, yet the empty head is enough for the pass to create a
    // device again.
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    ASSERT_NE(Head(0), nullptr) << "the next pass re-creates it";

    ASSERT_EQ(m_engine->SetDisplayState(3), 0);
    // In state 3 the device survives minimising, while the active flag is still updated.
    m_engine->SetActive(false, true);
    EXPECT_FALSE(m_engine->m_active);
    EXPECT_NE(m_engine->m_devices[0], nullptr) << "not in the desktop state";
}

TEST_F(DisplayTest, FrameClockAndRate)
{
    // The first tick has no earlier frame to measure from, so its frame time is 0. The rate stays
    // 0 until time 1.0, when two half-second frames give 2 per second, and it then holds that
    // value until the next interval closes.
    struct Step {
        float time;
        float frame_time;
        float fps;
    } steps[] = {{0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.0f}, {1.0f, 0.5f, 2.0f}, {1.5f, 0.5f, 2.0f}};
    for (const Step& s : steps) {
        // Tick returns 0 for an active engine even though no device has been created here.
        EXPECT_EQ(m_engine->Tick(s.time), 0);
        EXPECT_EQ(m_engine->GetTime(), s.time);
        EXPECT_FLOAT_EQ(m_engine->GetFrameTime(), s.frame_time);
        EXPECT_FLOAT_EQ(m_engine->m_fps, s.fps) << s.time;
    }
    EXPECT_EQ(m_engine->m_frame_count, 1) << "the count restarts after the interval closed";
    m_engine->ResetClock();
    EXPECT_EQ(m_engine->GetFrameTime(), 0.0f);
    // Puts the previous time after the current one: 1 - 2 gives -1, which is returned as it is and
    // also reported.
    m_engine->m_current_time = 1.0f;
    m_engine->m_previous_time = 2.0f;
    Messages().errors.clear();
    EXPECT_FLOAT_EQ(m_engine->GetFrameTime(), -1.0f);
    EXPECT_EQ(Messages().errors.size(), 1u) << "a negative frame time is asserted";
}

TEST_F(DisplayTest, ShutdownDestroysBothHeadsAndTheWindow)
{
    m_settings.m_display_device[1] = m_primary;
    m_settings.m_display_mode[1] = m_primary->FindMode(640, 480, 16);
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    win::HWND window = Window();
    // Leaves only the shutdown calls in the log. Each head shows two evictions there, one from the
    // sweep over both heads and one when its own device is destroyed.
    Script().calls.clear();
    delete m_engine;
    // Keeps TearDown from deleting the engine a second time.
    m_engine = nullptr;
    g_graphics_engine = nullptr;
    // Both heads' textures are evicted first, then the devices go, head 1 first.
    EXPECT_EQ(Script().calls,
              (std::vector<std::string>{"0:EvictAllTextures", "1:EvictAllTextures", "1:EvictAllTextures", "1:Delete",
                                        "0:EvictAllTextures", "0:Delete"}));
    EXPECT_FALSE(win::IsWindow(window));
}

TEST_F(DisplayTest, CreationWithoutModeSizeOrAdapterTakesThemFromTheOldDevice)
{
    m_settings.m_full_screen = 1;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    TestDevice* old = Head(0);
    ASSERT_NE(old, nullptr);
    KVR_DisplayMode* old_mode = old->m_display_mode;
    ASSERT_NE(old_mode, nullptr);
    old->m_window_width = 500.9f;  // truncated when taken over
    old->m_window_height = 400.0f;

    // Width and height are filled in separately. The second case keeps its given width of 320 and
    // takes only the height, 400, from the old device.
    struct Case {
        const char* what;
        bool full_screen;
        int width, height;
        f32 expected_width, expected_height;  // the new device's window size
    } cases[] = {
        {"full screen, nothing given", true, 0, 0, 500.0f, 400.0f},
        {"windowed, only the height missing", false, 320, 0, 320.0f, 400.0f},
    };
    for (const Case& c : cases) {
        // The previous case replaced the device on this head, so the pointer is fetched again and
        // the odd window size written afresh.
        old = Head(0);
        old->m_window_width = 500.9f;
        old->m_window_height = 400.0f;
        Messages().errors.clear();
        KVR_Device* dev = m_engine->CreateDevice(0, 1, 2, nullptr, nullptr, c.full_screen, c.width, c.height);
        ASSERT_NE(dev, nullptr) << c.what << ": a full-screen device may take the old device's mode";
        EXPECT_TRUE(Messages().errors.empty()) << c.what;
        EXPECT_EQ(dev->m_display_mode, old_mode) << c.what;
        EXPECT_EQ(dev->m_display_device, m_primary) << c.what;
        EXPECT_EQ(dev->m_window_width, c.expected_width) << c.what;
        EXPECT_EQ(dev->m_window_height, c.expected_height) << c.what;
    }
}

TEST_F(DisplayTest, LeavingTheOffStateAgainIsAChange)
{
    m_settings.m_device_type = KVR_DEVICE_SOFTWARE;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    TestDevice* dev = Head(0);
    ASSERT_NE(dev, nullptr);
    Script().calls.clear();
    // Switching off only stores the state; the device stays on its head and is reused on the way
    // back.
    ASSERT_EQ(m_engine->SetDisplayState(1), 0);
    EXPECT_EQ(m_engine->m_display_state, KVR_DISPLAY_OFF) << "stored";
    EXPECT_TRUE(Script().calls.empty()) << "no device is touched";
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Head(0), dev);
    EXPECT_EQ(CountCalls("ReleaseSurfaces"), 1) << "the software device is re-moded on the change";
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    // The log has not been cleared since the first count, so a total of 1 means this pass added no
    // second re-mode.
    EXPECT_EQ(CountCalls("ReleaseSurfaces"), 1) << "and not again without one";
}

TEST_F(DisplayTest, NewAndRemodedDevicesKeepTheCursorAndTheBrightness)
{
    KVR_Sprite* cursor = new KVR_Sprite(m_engine->m_global_database, "cursor");
    m_settings.m_brightness = 7;
    m_settings.m_full_screen = 1;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    // The cursor is given to head 0 only, so the checks below can tell keeping a head's cursor
    // from spreading it to the other head.
    Head(0)->SetCursor(cursor, true);
    m_settings.m_display_device[1] = m_primary;
    m_settings.m_display_mode[1] = m_primary->FindMode(640, 480, 16);

    // A new mode re-modes head 0; head 1 appears.
    m_settings.m_display_mode[0] = m_primary->FindMode(1024, 768, 16);
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Head(0)->m_cursor_sprite, cursor);
    EXPECT_EQ(Head(1)->m_cursor_sprite, nullptr);
    // Head 0 was re-moded and head 1 newly created; both must end up with brightness 7, which is a
    // gamma of 0.7.
    EXPECT_FLOAT_EQ(Head(0)->m_gamma, 0.7f);
    EXPECT_FLOAT_EQ(Head(1)->m_gamma, 0.7f);

    // Windowed: a new device for head 0, with the cursor of the one before.
    const int made = Script().made;
    m_settings.m_full_screen = 0;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Script().made, made + 1);
    EXPECT_EQ(Head(0)->m_cursor_sprite, cursor);
}

TEST_F(DisplayTest, ACursorSpriteDeletedWhenTheNewDeviceIsMadeIsNotHandedToIt)
{
    KVR_Sprite* cursor = new KVR_Sprite(m_engine->m_global_database, "cursor");
    m_settings.m_full_screen = 1;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    Head(0)->SetCursor(cursor, true);
    // The application makes its sprites again for every new device.
    KVR_Sprite* remade = nullptr;
    // Captures locals by reference and runs inside SetDisplayState, while the old device is being
    // replaced. The old cursor sprite is therefore deleted in the middle of the switch.
    g_on_created = [&] {
        delete cursor;
        remade = new KVR_Sprite(m_engine->m_global_database, "cursor");
    };
    const int made = Script().made;
    m_settings.m_full_screen = 0;
    ASSERT_EQ(m_engine->SetDisplayState(2), 0);
    EXPECT_EQ(Script().made, made + 1);
    ASSERT_NE(remade, nullptr);
    // The new device must hold neither the deleted sprite nor the remade one. Setting a cursor
    // again is left to the application.
    EXPECT_EQ(Head(0)->m_cursor_sprite, nullptr);
    // The hook refers to locals of this test, so it must not stay installed after they are gone.
    g_on_created = nullptr;
}

}  // namespace
