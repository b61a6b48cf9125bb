// Window classes and windows: creation, the messages sent from inside window calls,
// geometry, user data and destruction.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "WinSupport.h"
#include "Windows/Windows.h"

using namespace win;
using wintest::Log;
using wintest::MakeWindow;
using wintest::Numbers;
using wintest::Only;

namespace {

// A window procedure with no behaviour of its own, for tests that need a class but do not look at
// its messages.
LRESULT NullProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Keeps the windows a test makes and removes them afterwards, because windows, the message queue
// and the log outlive a single test.
class WindowTest : public ::testing::Test {
protected:
    // The windows go first, since destroying them sends messages that are recorded. The queue and
    // the log are emptied after that, so the next test starts with neither.
    void TearDown() override
    {
        for (HWND h : m_windows)
            if (IsWindow(h)) DestroyWindow(h);
        wintest::ClearQueue();
        Log().clear();
    }
    // Makes a window that TearDown will destroy. Tests read the log straight after this call and
    // find just the messages of their own later steps, not those of creation.
    HWND Make(DWORD style, int w = 200, int h = 100, bool show = false)
    {
        HWND hwnd = MakeWindow(style, w, h, show);
        m_windows.push_back(hwnd);
        return hwnd;
    }
    std::vector<HWND> m_windows;
};

TEST_F(WindowTest, RegisterClassRejectsIncompleteAndDuplicateClasses)
{
    // The spoiled copies each differ from this class in one field, so a failed registration has
    // one possible reason.
    WNDCLASSA good{};
    good.lpfnWndProc = NullProc;
    good.lpszClassName = "RegisterTestClass";
    WNDCLASSA no_proc = good;
    no_proc.lpfnWndProc = nullptr;
    WNDCLASSA no_name = good;
    no_name.lpszClassName = nullptr;
    WNDCLASSA empty_name = good;
    empty_name.lpszClassName = "";
    WNDCLASSA other_case = good;
    other_case.lpszClassName = "REGISTERTESTCLASS";

    // The valid class has to be registered first: the next line is refused as a duplicate because
    // the name is already taken in another case.
    EXPECT_NE(RegisterClassA(&good), 0);
    EXPECT_EQ(RegisterClassA(&other_case), 0) << "class names ignore case";
    EXPECT_EQ(RegisterClassA(&no_proc), 0);
    EXPECT_EQ(RegisterClassA(&no_name), 0);
    EXPECT_EQ(RegisterClassA(&empty_name), 0);
    EXPECT_EQ(RegisterClassA(nullptr), 0);

    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    HWND hwnd =
        CreateWindowExA(0, "registertestclass", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr) << "lookup by name ignores case";
    // A class cannot be removed while a window uses it. Once the window is destroyed the same call
    // succeeds, and the name can be registered again.
    EXPECT_EQ(UnregisterClassA("RegisterTestClass", nullptr), FALSE) << "class still in use";
    DestroyWindow(hwnd);
    EXPECT_EQ(UnregisterClassA("RegisterTestClass", nullptr), TRUE);
    EXPECT_NE(RegisterClassA(&good), 0);
    UnregisterClassA("RegisterTestClass", nullptr);
}

TEST_F(WindowTest, AdjustWindowRectGrowsByTheFrameOfTheStyle)
{
    // The expected rectangles follow from a client area of 640 by 480. A sizing frame adds
    // kSizingBorder on all four sides, a plain caption style adds 1 pixel, and the caption height
    // is added at the top alone.
    struct Case {
        DWORD style;
        RECT expected;
    } cases[] = {
        {WS_POPUP, {0, 0, 640, 480}},
        {WS_OVERLAPPEDWINDOW,
         {-kSizingBorder, -kSizingBorder - kCaptionHeight, 640 + kSizingBorder, 480 + kSizingBorder}},
        {WS_OVERLAPPED | WS_CAPTION, {-1, -1 - kCaptionHeight, 641, 481}},
    };
    for (const Case& c : cases) {
        RECT r{0, 0, 640, 480};
        ASSERT_EQ(AdjustWindowRect(&r, c.style, FALSE), TRUE);
        EXPECT_EQ(r.left, c.expected.left) << std::hex << c.style;
        EXPECT_EQ(r.top, c.expected.top) << std::hex << c.style;
        EXPECT_EQ(r.right, c.expected.right) << std::hex << c.style;
        EXPECT_EQ(r.bottom, c.expected.bottom) << std::hex << c.style;
    }
    RECT r{0, 0, 10, 10};
    EXPECT_EQ(AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, TRUE), FALSE) << "menus are not supported";
}

TEST_F(WindowTest, CreationSendsCreateAndSizeWithTheClientSize)
{
    // The wanted client area is grown to the outer size first, because CreateWindowExA takes the
    // size with the frame. Without this step WM_SIZE would report less than 320 by 240.
    RECT r{0, 0, 320, 240};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    Log().clear();
    HWND hwnd = CreateWindowExA(0, wintest::RecorderClass(), "Title", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    // Stored before the check so that TearDown sees the window even if a later assertion ends the
    // test. A null handle is skipped there by IsWindow.
    m_windows.push_back(hwnd);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(Numbers(), (std::vector<UINT>{WM_CREATE, WM_SIZE}));
    auto sizes = Only(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    // WM_SIZE packs the client width into the low word of lParam and the height into the high
    // word.
    EXPECT_EQ(LOWORD(sizes[0].lParam), 320);
    EXPECT_EQ(HIWORD(sizes[0].lParam), 240);
    EXPECT_EQ(sizes[0].wParam, SIZE_RESTORED);

    RECT client;
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    POINT p{0, 0};
    // The window stands at 0, 0, so the screen position of its client origin equals the thickness
    // of the frame at the left and the top. ScreenToClient must undo the move exactly.
    ASSERT_TRUE(ClientToScreen(hwnd, &p));
    EXPECT_EQ(p.x, kSizingBorder);
    EXPECT_EQ(p.y, kSizingBorder + kCaptionHeight);
    ASSERT_TRUE(ScreenToClient(hwnd, &p));
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    char title[16];
    // The result counts the copied characters without the terminating zero.
    EXPECT_EQ(GetWindowTextA(hwnd, title, sizeof title), 5);
    EXPECT_STREQ(title, "Title");
}

TEST_F(WindowTest, ShowingActivatesAndFocusesAndMovesActivationAway)
{
    HWND a = Make(WS_OVERLAPPEDWINDOW);
    HWND b = Make(WS_OVERLAPPEDWINDOW);
    ShowWindow(a, SW_SHOWNORMAL);
    EXPECT_EQ(Numbers(), (std::vector<UINT>{WM_ACTIVATE, WM_SETFOCUS}));
    EXPECT_EQ(LOWORD(Log()[0].wParam), WA_ACTIVE);
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetFocus(), a);

    Log().clear();
    ShowWindow(b, SW_SHOWNORMAL);
    auto activations = Only(WM_ACTIVATE);
    ASSERT_EQ(activations.size(), 2u);
    // Order matters here: the window losing activation hears of it before the one gaining it.
    EXPECT_EQ(activations[0].hwnd, a);
    EXPECT_EQ(LOWORD(activations[0].wParam), WA_INACTIVE);
    EXPECT_EQ(activations[1].hwnd, b);
    EXPECT_EQ(LOWORD(activations[1].wParam), WA_ACTIVE);
    EXPECT_EQ(GetFocus(), b);

    Log().clear();
    // SetFocus returns the window that had the focus before, which in this call is b itself.
    EXPECT_EQ(SetFocus(b), b);
    EXPECT_TRUE(Log().empty()) << "focusing the focused window sends nothing";
    EXPECT_EQ(SetFocus(a), b);
    EXPECT_EQ(Numbers(), (std::vector<UINT>{WM_SETFOCUS}));
}

TEST_F(WindowTest, MinimiseAndRestoreSendSizeAndActivation)
{
    HWND hwnd = Make(WS_OVERLAPPEDWINDOW, 300, 200, true);
    ShowWindow(hwnd, SW_MINIMIZE);
    // The size message comes before the loss of activation, and a minimised window reports a
    // client size of 0 by 0.
    ASSERT_EQ(Numbers(), (std::vector<UINT>{WM_SIZE, WM_ACTIVATE}));
    EXPECT_EQ(Log()[0].wParam, SIZE_MINIMIZED);
    EXPECT_EQ(Log()[0].lParam, 0);
    EXPECT_EQ(LOWORD(Log()[1].wParam), WA_INACTIVE);
    // The high word of wParam tells the receiver that it is being deactivated because it was
    // minimised. After the restore below it is 0 again.
    EXPECT_NE(HIWORD(Log()[1].wParam), 0) << "the minimised flag";

    Log().clear();
    ShowWindow(hwnd, SW_RESTORE);
    ASSERT_EQ(Numbers(), (std::vector<UINT>{WM_SIZE, WM_ACTIVATE, WM_SETFOCUS}));
    RECT client;
    GetClientRect(hwnd, &client);
    // Restoring brings back the client size from before, and the message must agree with what
    // GetClientRect returns.
    EXPECT_EQ(Log()[0].lParam, MAKELPARAM(client.right, client.bottom));
    EXPECT_EQ(LOWORD(Log()[1].wParam), WA_ACTIVE);
    EXPECT_EQ(HIWORD(Log()[1].wParam), 0);
}

TEST_F(WindowTest, SetWindowPosSendsSizeOnlyWhenTheClientSizeChanges)
{
    HWND hwnd = Make(WS_POPUP, 640, 480);
    // A WS_POPUP window has no frame, so its outer size is its client size. Setting the same size
    // again must stay silent.
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 640, 480, 0));
    EXPECT_TRUE(Only(WM_SIZE).empty());
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 10, 20, 800, 600, 0));
    auto sizes = Only(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].lParam, MAKELPARAM(800, 600));
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    // Right and bottom are position plus size: 10 + 800 and 20 + 600.
    EXPECT_EQ(r.right, 810);
    EXPECT_EQ(r.bottom, 620);

    Log().clear();
    // The size of 1 by 1 is ignored because of the flag, while the move to 0, 0 still happens.
    ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 1, 1, SWP_NOSIZE));
    EXPECT_TRUE(Only(WM_SIZE).empty());
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, 800) << "SWP_NOSIZE keeps the size";
    EXPECT_EQ(r.left, 0);
}

TEST_F(WindowTest, DestroySendsDeactivationAndDestroyThenInvalidatesTheHandle)
{
    HWND hwnd = Make(WS_OVERLAPPEDWINDOW, 200, 100, true);
    // This message is left in the queue on purpose, to show below that destroying a window also
    // drops what was posted to it.
    PostMessageA(hwnd, WM_USER + 1, 0, 0);
    ASSERT_TRUE(DestroyWindow(hwnd));
    // The active window first loses activation, then the focus, and is destroyed last, so its
    // procedure still runs for the first two.
    ASSERT_EQ(Numbers(), (std::vector<UINT>{WM_ACTIVATE, WM_KILLFOCUS, WM_DESTROY}));
    EXPECT_EQ(LOWORD(Log()[0].wParam), WA_INACTIVE);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(DestroyWindow(hwnd), FALSE);

    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "queued messages of the window are gone";
    RECT r;
    // Calls on a dead handle fail with FALSE or 0.
    EXPECT_FALSE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(GetWindowLongA(hwnd, GWL_USERDATA), 0);

    HWND next = Make(WS_POPUP);
    EXPECT_NE(next, hwnd) << "handles are never reused";
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowTest, UserDataHoldsAPointerAndHandlesAreWide)
{
    HWND hwnd = Make(WS_POPUP);
    // The address of a local variable serves as a pointer-sized value. It would come back changed
    // if the user data were cut to 32 bits.
    const LONG_PTR value = static_cast<LONG_PTR>(reinterpret_cast<std::intptr_t>(&hwnd));
    // Setting returns the value that was there before: 0 for a new window, then the stored
    // pointer.
    EXPECT_EQ(SetWindowLongA(hwnd, GWL_USERDATA, value), 0);
    EXPECT_EQ(GetWindowLongA(hwnd, GWL_USERDATA), value);
    EXPECT_EQ(SetWindowLongA(hwnd, GWL_USERDATA, 0), value);
    // The style is masked because the window may carry further bits, such as visibility, beside
    // WS_POPUP.
    EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE) & static_cast<LONG_PTR>(WS_POPUP), static_cast<LONG_PTR>(WS_POPUP));

    if (sizeof(void*) == 8) {
        // A handle does not fit in 32 bits, so printing one with %x would cut it.
        EXPECT_GT(reinterpret_cast<std::uintptr_t>(hwnd), 0xFFFFFFFFull);
    }
}

TEST_F(WindowTest, DesktopWindowCoversThePrimaryDisplay)
{
    HWND desktop = GetDesktopWindow();
    EXPECT_TRUE(IsWindow(desktop));
    RECT r;
    ASSERT_TRUE(GetWindowRect(desktop, &r));
    EXPECT_GT(r.right - r.left, 0);
    EXPECT_GT(r.bottom - r.top, 0);
    HMONITOR primary = MonitorFromDisplayIndex(0);
    ASSERT_NE(primary, nullptr);
    MONITORINFO info{};
    // cbSize tells the call which of the two record types it is given, so it must be set first.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(primary, &info));
    EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, r.right - r.left);
    EXPECT_EQ(info.dwFlags & MONITORINFOF_PRIMARY, MONITORINFOF_PRIMARY);
}

TEST_F(WindowTest, MonitorInfoFailsForUnknownHandlesWithoutTouchingTheRecord)
{
    MONITORINFOEXA info;
    // Filling the record with a known byte lets the test see whether a failing call wrote to it:
    // dwFlags must still read 0x5A5A5A5A.
    std::memset(&info, 0x5A, sizeof info);
    info.cbSize = sizeof info;
    EXPECT_FALSE(GetMonitorInfoA(nullptr, reinterpret_cast<MONITORINFO*>(&info)));
    EXPECT_FALSE(
        GetMonitorInfoA(reinterpret_cast<HMONITOR>(std::uintptr_t(999)), reinterpret_cast<MONITORINFO*>(&info)));
    EXPECT_EQ(info.dwFlags, 0x5A5A5A5Au);
    info.cbSize = 12;  // a size neither record has
    EXPECT_FALSE(GetMonitorInfoA(MonitorFromDisplayIndex(0), reinterpret_cast<MONITORINFO*>(&info)));
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromDisplayIndex(0), reinterpret_cast<MONITORINFO*>(&info)));
    EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");
    // Display indices outside the existing range give a null handle, at either end.
    EXPECT_EQ(MonitorFromDisplayIndex(-1), nullptr);
    EXPECT_EQ(MonitorFromDisplayIndex(1000), nullptr);
}

TEST_F(WindowTest, OffsetRectMovesAllFourEdges)
{
    RECT r{1, 2, 30, 40};
    ASSERT_TRUE(OffsetRect(&r, 10, -5));
    EXPECT_EQ(r.left, 11);
    EXPECT_EQ(r.top, -3);
    EXPECT_EQ(r.right, 40);
    EXPECT_EQ(r.bottom, 35);
    EXPECT_FALSE(OffsetRect(nullptr, 1, 1));
}

TEST_F(WindowTest, FitRectKeepsTheAspectAndCentres)
{
    // The smaller of the two scales wins and the spare space is halved. For 640x480 in 1920x1080
    // the scales are 3 and 2.25, so the width is 1440 and the left edge (1920 - 1440) / 2 = 240. A
    // source with no width gives an empty rectangle.
    struct Case {
        int sw, sh, dw, dh;
        RECT expected;
    } cases[] = {
        {640, 480, 640, 480, {0, 0, 640, 480}},
        {640, 480, 1920, 1080, {240, 0, 1680, 1080}},
        {800, 600, 800, 1000, {0, 200, 800, 800}},
        {0, 480, 100, 100, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const RECT r = FitRect(c.sw, c.sh, c.dw, c.dh);
        EXPECT_EQ(r.left, c.expected.left) << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh;
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

}  // namespace
