// Both heads on devices made by the engine's display state: a second display switched on
// and off beside a windowed or full-screen head 0, on the DirectX 7 and on the software
// device, and the settings' modes that an adapter lacks.
#include <gtest/gtest.h>

#include "Dx7Support.h"
#include "Windows/Windows.h"

namespace {

using dx7_test::Messages;

// Describes one fake adapter on top of the common test adapter. The last GUID byte is 0x40 + n, so
// cards 0 and 1 end in 0x40 and 0x41 and can be told apart. The primary's desktop spans x from 0
// to 1024 and the other's from 1024 to 2048, the same rectangles SetUp gives the monitors.
dx::AdapterInfo Card(u8 n, i32 display, bool primary)
{
    dx::AdapterInfo a = dx7_test::TestAdapter();
    a.guid.Data4[7] = static_cast<u8>(0x40 + n);
    a.description = primary ? "Main card" : "Second card";
    a.display_index = display;
    a.primary = primary;
    a.desktop_rect = primary ? dx::RECT{0, 0, 1024, 768} : dx::RECT{1024, 0, 2048, 768};
    // A class the engine knows: no probe at start-up.
    a.vendor_id = 0x102B;
    a.device_id = 0x0525;
    return a;
}

win::LRESULT HeadsWindowProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l)
{
    return win::DefWindowProcA(h, m, w, l);
}

// Serves both as the window class registered in SetUp and as the name handed to the engine, so the
// two must stay equal.
constexpr const char* kName = "HeadsTest";

// Holds an engine over two fake adapters. A test edits the settings and then calls
// SetDisplayState, which makes, changes or removes the heads to match. A fatal failure in SetUp
// skips the test body but still runs TearDown.
class HeadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dx::ClearFaults();
        KVR_EnsureDirectDrawModule();
        // Monitors, adapters and the window class are in place before the engine is built and
        // initialised on them.
        win::SetMonitorsForTesting({win::RECT{0, 0, 1024, 768}, win::RECT{1024, 0, 2048, 768}});
        dx::SetAdaptersForTesting({Card(0, 0, true), Card(1, 1, false)});
        win::WNDCLASSA wc{};
        wc.lpfnWndProc = HeadsWindowProc;
        wc.lpszClassName = kName;
        win::RegisterClassA(&wc);
        engine = new KVR_GraphicsEngine(kName, &settings);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        primary = engine->GetPrimaryDisplayDevice();
        second = engine->GetSecondaryDisplayDevice();
        ASSERT_NE(primary, nullptr);
        ASSERT_NE(second, nullptr);
        settings.m_display_device[0] = primary;
        // Differs from the 640 x 480 x 16 fallback, so a head that fell back can be told from one
        // that kept its mode.
        settings.m_display_mode[0] = primary->FindMode(800, 600, 16);
        engine->m_active = true;
        // Drops what start-up reported, so that the tests count only messages they cause
        // themselves.
        Messages().Clear();
    }
    void TearDown() override
    {
        // The engine goes before the window class and the fake adapters it was set up on. A test
        // that has already deleted it leaves a null pointer here, and deleting null does nothing.
        delete engine;
        g_graphics_engine = nullptr;
        win::UnregisterClassA(kName, nullptr);
        dx::SetAdaptersForTesting({});
        win::SetMonitorsForTesting({});
        dx::ClearFaults();
    }
    KVR_Device* Head(int head) { return engine->m_devices[head]; }
    // Changes the settings only; head 1 appears or goes at the next SetDisplayState.
    void SecondDisplay(bool on)
    {
        settings.m_display_device[1] = on ? second : nullptr;
        settings.m_display_mode[1] = on ? second->FindMode(640, 480, 16) : nullptr;
    }

    // The engine gets the address of this object, so edits made between calls reach it, and the
    // mode it settles on can be read back from here.
    KVR_EngineSettings settings;
    KVR_GraphicsEngine* engine = nullptr;
    KVR_DisplayDevice* primary = nullptr;
    KVR_DisplayDevice* second = nullptr;
};

// Head 0 as a state change left it: the same device, ready, in the mode it was given.
void ExpectHeadZero(KVR_GraphicsEngine* engine, KVR_Device* device, bool fullScreen, KVR_DisplayMode* mode)
{
    EXPECT_EQ(engine->m_devices[0], device);
    // A fatal failure here leaves only this helper; the calling test carries on.
    ASSERT_NE(engine->m_devices[0], nullptr);
    EXPECT_TRUE(device->IsReady());
    EXPECT_EQ(device->m_full_screen != 0, fullScreen);
    EXPECT_EQ(device->m_display_state, KVR_DISPLAY_RENDER);
    // The mode is compared for a full-screen head only; for a windowed one it is left unchecked.
    if (fullScreen) {
        EXPECT_EQ(device->m_display_mode, mode);
    }
    EXPECT_TRUE(engine->m_active);
}

TEST_F(HeadsTest, SwitchingTheSecondDisplayOffLeavesHeadZeroAsItWas)
{
    for (bool fullScreen : {false, true}) {
        SCOPED_TRACE(fullScreen ? "head 0 full screen" : "head 0 windowed");
        // Each pass starts without devices, so head 0 is created anew in the window state under
        // test.
        engine->DestroyDevice(1);
        engine->DestroyDevice(0);
        settings.m_full_screen = fullScreen;
        SecondDisplay(false);
        ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
        // Kept to show later that the very same device object outlives head 1 coming and going.
        KVR_Device* head0 = Head(0);
        ASSERT_NE(head0, nullptr);
        SecondDisplay(true);
        ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
        ASSERT_NE(Head(1), nullptr);
        EXPECT_TRUE(Head(1)->IsReady());
        EXPECT_EQ(Head(1)->GetDisplayDevice(), second);

        SecondDisplay(false);
        ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
        EXPECT_EQ(Head(1), nullptr);
        ExpectHeadZero(engine, head0, fullScreen, settings.m_display_mode[0]);
        // The streamed text is evaluated only when the check fails, and then the list has a first
        // element.
        EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
        Messages().Clear();
    }
}

TEST_F(HeadsTest, AFullScreenHeadZeroKeepsItsCursorImageWhenTheSecondDisplayGoes)
{
    kvr_test::TempCurrentDir folder{"heads-cursor"};
    ASSERT_TRUE(folder.entered());
    // The relative path falls in the temporary current directory, where the texture "arrow" is
    // looked up.
    kvr_test::WriteFileBytes("Textures/RGB/arrow.tga", kvr_test::GreyTarga(16, 16));
    engine->DestroyDevice(0);
    settings.m_full_screen = true;
    ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
    auto* head0 = static_cast<KVR_DeviceDirectX7*>(Head(0));
    ASSERT_NE(head0, nullptr);
    KVR_Sprite* cursor = new KVR_Sprite(nullptr, "cursor");
    KVR_Texture* arrow = KVR_Texture::FindOrCreate(nullptr, "arrow", 0);
    cursor->m_texture = arrow;
    head0->SetCursor(cursor, true);
    // The image must be held before the switch, or the same check at the end would prove nothing
    // about the second display.
    ASSERT_EQ(head0->m_cursor_image_texture.get(), arrow);

    SecondDisplay(true);
    ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
    SecondDisplay(false);
    ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
    // Fatal, because the checks below read through head0, which would dangle had the device been
    // replaced.
    ASSERT_EQ(Head(0), head0);
    EXPECT_EQ(head0->m_cursor_sprite.get(), cursor);
    EXPECT_EQ(head0->m_cursor_image_texture.get(), arrow) << "the cursor is drawn with its image";
    EXPECT_NE(head0->m_cursor_surface, nullptr);
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
}

TEST_F(HeadsTest, EndingWithTheSecondDisplayOnPutsNoWindowedHeadZeroThroughModes)
{
    SecondDisplay(true);
    ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
    ASSERT_NE(Head(1), nullptr);
    ASSERT_FALSE(Head(0)->m_full_screen);
    // Deleted in the body rather than in TearDown, so that errors reported while the devices shut
    // down can still be checked.
    delete engine;
    engine = nullptr;
    g_graphics_engine = nullptr;
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
}

TEST_F(HeadsTest, ARemodeThatTheSettingsGiveNoModeTakes640x480x16AsCreationDoes)
{
    // The adapter lacks the mode the settings asked for: FindMode gave them none.
    struct Case {
        const char* what;
        bool full_screen;
        std::vector<i32> states;  // applied after the head was made with a mode
    } cases[] = {
        {"windowed, around a dialog", false, {KVR_DISPLAY_DESKTOP, KVR_DISPLAY_RENDER}},
        {"full screen", true, {KVR_DISPLAY_RENDER}},
        {"full screen, around a dialog", true, {KVR_DISPLAY_DESKTOP, KVR_DISPLAY_RENDER}},
    };
    // Modes are compared by pointer, so this relies on FindMode giving the same object the engine
    // picks.
    KVR_DisplayMode* fallback = primary->FindMode(640, 480, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->DestroyDevice(0);
        settings.m_full_screen = c.full_screen;
        // Needed on every pass, since the case before left the fallback in the settings.
        settings.m_display_mode[0] = primary->FindMode(800, 600, 16);
        ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
        KVR_Device* head0 = Head(0);
        ASSERT_NE(head0, nullptr);
        settings.m_display_mode[0] = nullptr;
        for (i32 state : c.states) ASSERT_EQ(engine->SetDisplayState(state), 0);
        ExpectHeadZero(engine, head0, c.full_screen, fallback);
        EXPECT_EQ(settings.m_display_mode[0], fallback) << "the settings keep the mode used";
        // One error covers the whole case: in the last one, DESKTOP and then RENDER are applied,
        // yet the count is 1. Messages are cleared only at the end of a pass, so creating the head
        // must be quiet too.
        ASSERT_EQ(Messages().errors.size(), 1u);
        EXPECT_NE(Messages().errors[0].find("no display mode"), std::string::npos) << Messages().errors[0];

        // Nothing is left to apply.
        ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
        // The list was not cleared, so a count still at 1 means that this further call reported
        // nothing.
        EXPECT_EQ(Messages().errors.size(), 1u);
        ExpectHeadZero(engine, head0, c.full_screen, fallback);
        Messages().Clear();
    }
}

TEST_F(HeadsTest, AnEightBitModeOfTheSettingsEndsFullScreenAt640x480x16)
{
    KVR_DisplayMode* eight = primary->FindMode(640, 480, 8);
    KVR_DisplayMode* fallback = primary->FindMode(640, 480, 16);
    ASSERT_NE(eight, nullptr);
    for (bool remode : {true, false}) {
        SCOPED_TRACE(remode ? "a mode change" : "made so");
        engine->DestroyDevice(0);
        settings.m_full_screen = true;
        // The first pass makes a 16-bit head and then asks it to change to 8 bits; the second asks
        // for 8 bits at creation.
        settings.m_display_mode[0] = remode ? primary->FindMode(800, 600, 16) : eight;
        ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
        if (remode) {
            ASSERT_NE(Head(0), nullptr);
            settings.m_display_mode[0] = eight;
            ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
        }
        EXPECT_EQ(settings.m_display_mode[0], fallback);
        ASSERT_NE(Head(0), nullptr);
        EXPECT_TRUE(Head(0)->IsReady());
        EXPECT_FALSE(Messages().errors.empty()) << "the refusal is reported";
        ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
        // The head is read afresh, so this test does not require the mode change to keep the same
        // device object.
        ExpectHeadZero(engine, Head(0), true, fallback);
        Messages().Clear();
    }
}

TEST_F(HeadsTest, TheSoftwareDeviceShowsTheSecondDisplayOnItsOwnAdapter)
{
    // Set before the first SetDisplayState of the test, so both heads are created as software
    // devices.
    settings.m_device_type = KVR_DEVICE_SOFTWARE;
    SecondDisplay(true);
    for (i32 state : {KVR_DISPLAY_RENDER, KVR_DISPLAY_DESKTOP, KVR_DISPLAY_RENDER}) {
        SCOPED_TRACE(state);
        ASSERT_EQ(engine->SetDisplayState(state), 0);
        for (int head : {0, 1}) {
            SCOPED_TRACE(head);
            ASSERT_NE(Head(head), nullptr);
            EXPECT_EQ(Head(head)->GetDeviceType(), KVR_DEVICE_SOFTWARE);
            EXPECT_TRUE(Head(head)->IsReady());
            // Full screen is expected although the test never asks for it; with the second display
            // on, the DirectX 7 head 0 of an earlier test stays windowed.
            EXPECT_TRUE(Head(head)->m_full_screen);
            // Both heads exist and stay ready in the desktop state too, not only while rendering.
            EXPECT_EQ(Head(head)->m_display_state, state);
        }
        EXPECT_EQ(Head(0)->GetDisplayDevice(), primary);
        EXPECT_EQ(Head(1)->GetDisplayDevice(), second);
        EXPECT_TRUE(engine->m_active);
    }
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
    KVR_Device* head0 = Head(0);
    SecondDisplay(false);
    // The state was already RENDER, so the settings of the second display are all that differs in
    // this call.
    ASSERT_EQ(engine->SetDisplayState(KVR_DISPLAY_RENDER), 0);
    EXPECT_EQ(Head(1), nullptr);
    EXPECT_EQ(Head(0), head0);
    EXPECT_TRUE(head0->IsReady());
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
}

}  // namespace
