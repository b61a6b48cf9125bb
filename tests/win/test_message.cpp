// The message queue, and the messages made from SDL events: keys, mouse, window
// events, file drops, the asynchronous key state and the cursor.
#include <algorithm>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WinSupport.h"
#include "Windows/Windows.h"

using namespace win;
using wintest::Log;
using wintest::Numbers;
using wintest::Only;

namespace {

// Checks the Win32-style queue from both ends: some tests post messages directly, others feed
// hand-built SDL events to ProcessSDLEvent, then drain the queue and compare numbers, order and
// parameters. The queue, the message log, and the key and button states outlive a single test, so
// the fixture empties the queue and log on both sides, and the tests release the keys and buttons
// they press. Windows made through Make are remembered and destroyed at the end. Tests that must
// address an SDL window skip themselves when its id is 0.
class MessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wintest::ClearQueue();
        Log().clear();
    }
    void TearDown() override
    {
        // A test may already have destroyed its window, so the handle is checked first. The queue
        // is cleared after this loop so that nothing queued during destruction reaches the next
        // test.
        for (HWND h : m_windows)
            if (IsWindow(h)) DestroyWindow(h);
        wintest::ClearQueue();
        Log().clear();
    }
    HWND Make(DWORD style, int w = 200, int h = 100, bool show = true)
    {
        HWND hwnd = wintest::MakeWindow(style, w, h, show);
        m_windows.push_back(hwnd);
        return hwnd;
    }
    // Every message waiting, removed, without dispatch.
    std::vector<MSG> TakeAll()
    {
        // The loop stops at WM_QUIT, which PM_REMOVE has then already taken out. A pending quit is
        // therefore swallowed and does not appear in the result.
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) out.push_back(m);
        return out;
    }
    std::vector<HWND> m_windows;
};

// The scancode is derived from the keycode through SDL's current layout, and the pressed state
// follows from the type. The modifiers are only what the caller passes: sending a Shift press
// first does not set them. Window 0 stands for an event that names no window.
SDL_Event KeyEvent(Uint32 type, SDL_Keycode key, Uint16 mod = 0, Uint8 repeat = 0, Uint32 window = 0)
{
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    return e;
}

// For the size events a and b are the new width and height; the other window events in these tests
// leave them 0.
SDL_Event WindowEvent(Uint32 window, Uint8 what, int a = 0, int b = 0)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = what;
    e.window.data1 = a;
    e.window.data2 = b;
    return e;
}

// SDL does not give 0 to a real window, so callers can take 0 as having no SDL window and skip.
Uint32 IdOf(HWND hwnd)
{
    SDL_Window* w = GetSDLWindow(hwnd);
    return w ? SDL_GetWindowID(w) : 0;
}

TEST_F(MessageTest, PeekWithoutRemovalThenGetInPostingOrderAndQuitLast)
{
    HWND hwnd = Make(WS_POPUP, 10, 10, false);
    PostMessageA(hwnd, WM_USER + 1, 11, 12);
    // The quit is posted between two ordinary messages on purpose: the reads below must return
    // WM_USER + 1, then WM_USER + 2, and only then WM_QUIT with exit code 7.
    PostQuitMessage(7);
    PostMessageA(hwnd, WM_USER + 2, 21, 22);

    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u) << "not removed";
    // With the lower and upper bound equal, just that one number matches. The filter passes over
    // the older WM_USER + 1, which must still be first for the unfiltered GetMessageA below.
    EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 21u) << "a range filter skips other messages";

    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 1u);
    EXPECT_EQ(m.hwnd, hwnd);
    EXPECT_EQ(m.lParam, 12);
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 2u) << "posted after the quit, still before it";
    // GetMessageA returns FALSE for WM_QUIT alone, which is what ends a normal message loop; the
    // message is still filled in, so the exit code can be read from wParam.
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) << "the quit is delivered once";
}

TEST_F(MessageTest, DispatchReachesOnlyLiveWindows)
{
    HWND hwnd = Make(WS_POPUP, 10, 10, false);
    MSG m{};
    m.hwnd = hwnd;
    m.message = WM_USER + 5;
    EXPECT_EQ(DispatchMessageA(&m), 0);
    // The whole log is compared, so the dispatch must reach the window procedure exactly once, and
    // nothing logged while the window was created may remain.
    EXPECT_EQ(Numbers(), (std::vector<UINT>{WM_USER + 5}));
    DestroyWindow(hwnd);
    // Destroying the window can itself log messages. Clearing here means the empty log below
    // speaks only for the dispatch to the dead handle that m still holds.
    Log().clear();
    DispatchMessageA(&m);
    EXPECT_TRUE(Log().empty());
    EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
}

TEST_F(MessageTest, DefaultProcedureClosesErasesAndHandlesAltF4)
{
    HWND hwnd = Make(WS_POPUP, 10, 10, false);
    EXPECT_EQ(DefWindowProcA(hwnd, WM_ERASEBKGND, 0, 0), 1);
    // Alt is read from the lParam bit, not from the key state. The close is posted rather than
    // carried out, so the window still exists for the following steps.
    DefWindowProcA(hwnd, WM_SYSKEYDOWN, VK_F4, KF_ALTDOWN_BIT);
    auto queued = TakeAll();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].message, WM_CLOSE);
    DefWindowProcA(hwnd, WM_SYSKEYDOWN, VK_F4, 0);
    EXPECT_TRUE(TakeAll().empty()) << "F4 without Alt";
    // Given WM_CLOSE directly, the default procedure destroys the window at once. TearDown then
    // skips the handle because IsWindow is false.
    DefWindowProcA(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(MessageTest, TranslateMessagePutsTheCharacterNext)
{
    struct Case {
        int vk;
        bool shift;
        int expected;  // 0: no character
    } cases[] = {
        {'A', false, 'a'},      {'A', true, 'A'},         {'7', false, '7'},
        {VK_ESCAPE, false, 27}, {VK_RETURN, false, '\r'}, {VK_SPACE, false, ' '},
        {VK_ADD, false, '+'},   {VK_F1, false, 0},        {VK_LEFT, false, 0},
    };
    HWND hwnd = Make(WS_POPUP, 10, 10, false);
    for (const Case& c : cases) {
        // TranslateMessage receives only a virtual key, so Shift has to come from the key state,
        // which is set by feeding a real press. The queue is cleared afterwards because that press
        // may leave a message of its own.
        if (c.shift) ProcessSDLEvent(KeyEvent(SDL_KEYDOWN, SDLK_LSHIFT));
        wintest::ClearQueue();
        // This message is already waiting when the key is translated. Finding WM_CHAR ahead of it
        // shows that the character goes to the front of the queue, as a program expects to see it
        // right after its key.
        PostMessageA(hwnd, WM_USER, 0, 0);
        MSG key{};
        key.hwnd = hwnd;
        key.message = WM_KEYDOWN;
        key.wParam = static_cast<WPARAM>(c.vk);
        key.lParam = 1;
        EXPECT_EQ(TranslateMessage(&key), c.expected ? TRUE : FALSE) << c.vk;
        auto queued = TakeAll();
        if (c.expected) {
            ASSERT_EQ(queued.size(), 2u) << c.vk;
            EXPECT_EQ(queued[0].message, WM_CHAR);
            EXPECT_EQ(queued[0].wParam, static_cast<WPARAM>(c.expected));
            EXPECT_EQ(queued[1].message, WM_USER);
        } else {
            // Only the WM_USER posted above is left: keys such as F1 and Left produce no
            // character, and TranslateMessage reports FALSE for them.
            EXPECT_EQ(queued.size(), 1u) << c.vk;
        }
        // Without this release the next row, '7', would be translated with Shift still down.
        if (c.shift) ProcessSDLEvent(KeyEvent(SDL_KEYUP, SDLK_LSHIFT));
    }
    // A release makes no character, even for a letter key; otherwise each stroke would type twice.
    MSG up{};
    up.hwnd = hwnd;
    up.message = WM_KEYUP;
    up.wParam = 'A';
    EXPECT_EQ(TranslateMessage(&up), FALSE);
    wintest::ClearQueue();
}

TEST_F(MessageTest, KeyEventsBecomeKeyMessagesWithTheirBits)
{
    HWND hwnd = Make(WS_OVERLAPPEDWINDOW);
    struct Case {
        Uint32 type;
        SDL_Keycode key;
        Uint16 mod;
        Uint8 repeat;
        UINT message;
        WPARAM vk;
        // Releases expect repeat_bit as well, because that bit means the key was down before the
        // message. F10 is the odd row: it is a system key without Alt, so it expects WM_SYSKEYDOWN
        // with alt_bit false.
        bool alt_bit, repeat_bit, up_bit;
    } cases[] = {
        {SDL_KEYDOWN, SDLK_a, 0, 0, WM_KEYDOWN, 'A', false, false, false},
        {SDL_KEYDOWN, SDLK_a, 0, 1, WM_KEYDOWN, 'A', false, true, false},
        {SDL_KEYUP, SDLK_a, 0, 0, WM_KEYUP, 'A', false, true, true},
        {SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT, 0, WM_SYSKEYDOWN, VK_RETURN, true, false, false},
        {SDL_KEYUP, SDLK_RETURN, KMOD_LALT, 0, WM_SYSKEYUP, VK_RETURN, true, true, true},
        {SDL_KEYDOWN, SDLK_RETURN, 0, 0, WM_KEYDOWN, VK_RETURN, false, false, false},
        {SDL_KEYDOWN, SDLK_ESCAPE, 0, 0, WM_KEYDOWN, VK_ESCAPE, false, false, false},
        {SDL_KEYDOWN, SDLK_F10, 0, 0, WM_SYSKEYDOWN, VK_F10, false, false, false},
        {SDL_KEYDOWN, SDLK_DELETE, 0, 0, WM_KEYDOWN, VK_DELETE, false, false, false},
        {SDL_KEYDOWN, SDLK_KP_PLUS, 0, 0, WM_KEYDOWN, VK_ADD, false, false, false},
        {SDL_KEYDOWN, SDLK_KP_MINUS, 0, 0, WM_KEYDOWN, VK_SUBTRACT, false, false, false},
        {SDL_KEYDOWN, SDLK_PAGEUP, 0, 0, WM_KEYDOWN, VK_PRIOR, false, false, false},
        {SDL_KEYDOWN, SDLK_F9, 0, 0, WM_KEYDOWN, VK_F9, false, false, false},
        {SDL_KEYDOWN, SDLK_LSHIFT, 0, 0, WM_KEYDOWN, VK_SHIFT, false, false, false},
    };
    for (const Case& c : cases) {
        // The rows run in order against one shared key state, so a release row follows the press
        // it belongs to. Each event must give exactly one message; an extra WM_CHAR here would
        // fail the size check.
        ProcessSDLEvent(KeyEvent(c.type, c.key, c.mod, c.repeat, IdOf(hwnd)));
        auto queued = TakeAll();
        ASSERT_EQ(queued.size(), 1u) << SDL_GetKeyName(c.key);
        const MSG& m = queued[0];
        EXPECT_EQ(m.hwnd, hwnd);
        EXPECT_EQ(m.message, c.message) << SDL_GetKeyName(c.key);
        EXPECT_EQ(m.wParam, c.vk) << SDL_GetKeyName(c.key);
        EXPECT_EQ((m.lParam & 0xFFFF), 1) << "repeat count";
        EXPECT_EQ((m.lParam & KF_ALTDOWN_BIT) != 0, c.alt_bit) << SDL_GetKeyName(c.key);
        EXPECT_EQ((m.lParam & KF_REPEAT_BIT) != 0, c.repeat_bit) << SDL_GetKeyName(c.key);
        EXPECT_EQ((m.lParam & KF_UP_BIT) != 0, c.up_bit) << SDL_GetKeyName(c.key);
    }
    // Leave no key down for other tests.
    for (SDL_Keycode k : {SDLK_RETURN, SDLK_ESCAPE, SDLK_F10, SDLK_DELETE, SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_PAGEUP,
                          SDLK_F9, SDLK_LSHIFT})
        ProcessSDLEvent(KeyEvent(SDL_KEYUP, k, 0, 0, IdOf(hwnd)));
    // A key with no virtual key is only required to be taken in without harm. Whatever it queues
    // is discarded together with the releases above, and no result is checked. SDLK_a is absent
    // from that list because its third row already released it; a new row that ends with a key
    // down needs its key added there.
    ProcessSDLEvent(KeyEvent(SDL_KEYDOWN, SDLK_UNKNOWN, 0, 0, IdOf(hwnd)));
    TakeAll();
}

TEST_F(MessageTest, AsyncKeyStateFollowsTheEventsTakenIn)
{
    // Besides checking that the key is up, this read uses up any "pressed since" bit left by an
    // earlier test.
    EXPECT_EQ(GetAsyncKeyState(VK_LEFT) & 0x8000, 0);
    ProcessSDLEvent(KeyEvent(SDL_KEYDOWN, SDLK_LEFT));
    // The result is a signed 16-bit value, so with the top bit set it widens to a negative int.
    // Masking with 0xFFFF gives 0x8001 to compare; the read clears the low bit, and the next one
    // gives 0x8000.
    EXPECT_EQ(GetAsyncKeyState(VK_LEFT) & 0xFFFF, 0x8001) << "down, and pressed since the last call";
    EXPECT_EQ(GetAsyncKeyState(VK_LEFT) & 0xFFFF, 0x8000);
    ProcessSDLEvent(KeyEvent(SDL_KEYDOWN, SDLK_RSHIFT));
    // One press of the right Shift sets both the general VK_SHIFT and the sided VK_RSHIFT, while
    // the left one stays up.
    EXPECT_NE(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    EXPECT_NE(GetAsyncKeyState(VK_RSHIFT) & 0x8000, 0);
    EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT) & 0x8000, 0);
    ProcessSDLEvent(KeyEvent(SDL_KEYUP, SDLK_LEFT));
    ProcessSDLEvent(KeyEvent(SDL_KEYUP, SDLK_RSHIFT));
    // The full value can be compared with 0 here because the earlier reads consumed the low bit
    // and the release cleared the top one.
    EXPECT_EQ(GetAsyncKeyState(VK_LEFT), 0);
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8000, 0);
    // Codes outside the key table, 0 at the bottom and 999 beyond the 256 virtual keys, must read
    // as up instead of indexing past it.
    EXPECT_EQ(GetAsyncKeyState(0), 0);
    EXPECT_EQ(GetAsyncKeyState(999), 0);
    TakeAll();
}

TEST_F(MessageTest, MouseEventsCarryClientPositionAndButtonFlags)
{
    HWND hwnd = Make(WS_OVERLAPPEDWINDOW, 300, 200);
    const Uint32 id = IdOf(hwnd);
    if (id == 0) GTEST_SKIP() << "no SDL window without a video driver";

    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 30;
    e.button.y = 40;
    // Shift goes down before the click and up before the button release, so MK_SHIFT belongs in
    // the first two mouse messages and in no later one.
    ProcessSDLEvent(KeyEvent(SDL_KEYDOWN, SDLK_LSHIFT));
    ProcessSDLEvent(e);
    // SDL_Event is a union, so the fields of the button event would overlap those of the motion
    // event. Resetting it before changing to another kind avoids stale values.
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = 35;
    e.motion.y = 47;
    ProcessSDLEvent(e);
    ProcessSDLEvent(KeyEvent(SDL_KEYUP, SDLK_LSHIFT));
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONUP;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 35;
    e.button.y = 47;
    ProcessSDLEvent(e);
    // The same event is reused for the right button, keeping the window id and the position 35,
    // 47.
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    ProcessSDLEvent(e);
    e.type = SDL_MOUSEBUTTONUP;
    ProcessSDLEvent(e);

    std::vector<MSG> mouse;
    // The two Shift events and any window messages fall outside this range, leaving five: left
    // down, move, left up, right down, right up.
    for (const MSG& m : TakeAll())
        if (m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONUP) mouse.push_back(m);
    ASSERT_EQ(mouse.size(), 5u);
    EXPECT_EQ(mouse[0].message, WM_LBUTTONDOWN);
    // A press message already includes its own button in the flags, while a release message no
    // longer does.
    EXPECT_EQ(mouse[0].wParam, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(GET_X_LPARAM(mouse[0].lParam), 30);
    EXPECT_EQ(GET_Y_LPARAM(mouse[0].lParam), 40);
    EXPECT_EQ(mouse[1].message, WM_MOUSEMOVE);
    EXPECT_EQ(mouse[1].wParam, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(mouse[1].lParam, MAKELPARAM(35, 47));
    EXPECT_EQ(mouse[2].message, WM_LBUTTONUP);
    EXPECT_EQ(mouse[2].wParam, 0u) << "flags after the change";
    EXPECT_EQ(mouse[3].message, WM_RBUTTONDOWN);
    EXPECT_EQ(mouse[3].wParam, MK_RBUTTON);
    EXPECT_EQ(mouse[4].message, WM_RBUTTONUP);

    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    // GetCursorPos answers in screen coordinates, so the last client position, 35, 47, is
    // converted before comparing.
    POINT expected{35, 47};
    ClientToScreen(hwnd, &expected);
    EXPECT_EQ(p.x, expected.x);
    EXPECT_EQ(p.y, expected.y);
}

TEST_F(MessageTest, FullScreenWindowsScaleMousePositionsToTheirClientSize)
{
    HWND hwnd = Make(WS_POPUP, 640, 480);
    SDL_Window* sdl = GetSDLWindow(hwnd);
    if (!sdl) GTEST_SKIP() << "no SDL window without a video driver";
    int ww = 0, wh = 0;
    SDL_GetWindowSize(sdl, &ww, &wh);
    // The SDL window may be larger than the 640 by 480 client, and FitRect gives the part of it
    // that the client fills. Its middle must map to the client's middle: if that part were 1920
    // wide starting at 0, x 960 would become 960 * 640 / 1920 = 320. The tolerance of 2 below
    // absorbs integer rounding.
    const RECT fit = FitRect(640, 480, ww, wh);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(sdl);
    e.motion.x = fit.left + (fit.right - fit.left) / 2;
    e.motion.y = fit.top + (fit.bottom - fit.top) / 2;
    ProcessSDLEvent(e);
    auto queued = TakeAll();
    ASSERT_FALSE(queued.empty());
    // Showing the window may have queued other messages, so only the last one is taken as the
    // move.
    const MSG& m = queued.back();
    ASSERT_EQ(m.message, WM_MOUSEMOVE);
    EXPECT_NEAR(GET_X_LPARAM(m.lParam), 320, 2);
    EXPECT_NEAR(GET_Y_LPARAM(m.lParam), 240, 2);

    // The real window's size changes do not change the emulated client size.
    ProcessSDLEvent(WindowEvent(SDL_GetWindowID(sdl), SDL_WINDOWEVENT_SIZE_CHANGED, 1920, 1080));
    EXPECT_TRUE(TakeAll().empty());
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
}

TEST_F(MessageTest, WindowEventsBecomeMessagesOnlyWhenSomethingChanged)
{
    HWND hwnd = Make(WS_OVERLAPPEDWINDOW, 300, 200);
    const Uint32 id = IdOf(hwnd);
    if (id == 0) GTEST_SKIP() << "no SDL window without a video driver";
    RECT client;
    GetClientRect(hwnd, &client);
    TakeAll();

    // Each step starts from the state left by the one before, so the order of the rows matters. A
    // repeated event expects an empty list because the size or activation is already known.
    struct Step {
        Uint8 event;
        int a, b;
        std::vector<UINT> expected;
    } steps[] = {
        // The size the procedure was told at creation: nothing.
        {SDL_WINDOWEVENT_SIZE_CHANGED, client.right, client.bottom, {}},
        {SDL_WINDOWEVENT_SIZE_CHANGED, 400, 300, {WM_SIZE}},
        {SDL_WINDOWEVENT_RESIZED, 400, 300, {}},
        {SDL_WINDOWEVENT_FOCUS_GAINED, 0, 0, {}},  // active since it was shown
        {SDL_WINDOWEVENT_FOCUS_LOST, 0, 0, {WM_ACTIVATE}},
        {SDL_WINDOWEVENT_FOCUS_LOST, 0, 0, {}},
        {SDL_WINDOWEVENT_FOCUS_GAINED, 0, 0, {WM_ACTIVATE, WM_SETFOCUS}},
        {SDL_WINDOWEVENT_MINIMIZED, 0, 0, {WM_SIZE, WM_ACTIVATE}},
        {SDL_WINDOWEVENT_MINIMIZED, 0, 0, {}},
        {SDL_WINDOWEVENT_RESTORED, 0, 0, {WM_SIZE, WM_ACTIVATE, WM_SETFOCUS}},
        {SDL_WINDOWEVENT_CLOSE, 0, 0, {WM_CLOSE}},
    };
    for (const Step& s : steps) {
        // The messages are collected but not dispatched, so the WM_CLOSE of the last step leaves
        // the window alive for the checks that follow.
        ProcessSDLEvent(WindowEvent(id, s.event, s.a, s.b));
        std::vector<UINT> got;
        for (const MSG& m : TakeAll()) got.push_back(m.message);
        EXPECT_EQ(got, s.expected) << "window event " << int(s.event);
    }
    // Minimising has not overwritten the client size: it is still the 400 by 300 of the second
    // step, and the restore message below reports the same size.
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(client.bottom, 300);

    // The details of the minimise and restore messages.
    ProcessSDLEvent(WindowEvent(id, SDL_WINDOWEVENT_MINIMIZED));
    auto q = TakeAll();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].wParam, SIZE_MINIMIZED);
    EXPECT_EQ(LOWORD(q[1].wParam), WA_INACTIVE);
    // The high word of a WM_ACTIVATE wParam is nonzero when the window is minimised, so a program
    // can tell this loss of activation from a plain focus change.
    EXPECT_NE(HIWORD(q[1].wParam), 0);
    ProcessSDLEvent(WindowEvent(id, SDL_WINDOWEVENT_RESTORED));
    q = TakeAll();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].lParam, MAKELPARAM(400, 300));
    EXPECT_EQ(LOWORD(q[1].wParam), WA_ACTIVE);
}

TEST_F(MessageTest, EventsOfADestroyedWindowAreDropped)
{
    HWND hwnd = Make(WS_OVERLAPPEDWINDOW, 300, 200);
    // The id is read while the window lives; afterwards it imitates events that SDL had already
    // queued for a window that is gone.
    const Uint32 id = IdOf(hwnd);
    if (id == 0) GTEST_SKIP() << "no SDL window without a video driver";
    DestroyWindow(hwnd);
    TakeAll();
    EXPECT_EQ(WindowFromSDLWindowID(id), nullptr);
    ProcessSDLEvent(WindowEvent(id, SDL_WINDOWEVENT_SIZE_CHANGED, 500, 400));
    ProcessSDLEvent(WindowEvent(id, SDL_WINDOWEVENT_FOCUS_LOST));
    ProcessSDLEvent(WindowEvent(id, SDL_WINDOWEVENT_CLOSE));
    // A release follows the press so that the B key is not left down in the key state.
    ProcessSDLEvent(KeyEvent(SDL_KEYDOWN, SDLK_b, 0, 0, id));
    ProcessSDLEvent(KeyEvent(SDL_KEYUP, SDLK_b, 0, 0, id));
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(MessageTest, AQuitSignalAsksEveryWindowToClose)
{
    HWND a = Make(WS_OVERLAPPEDWINDOW, 300, 200);
    HWND b = Make(WS_POPUP, 100, 100);
    TakeAll();
    SDL_Event e{};
    e.type = SDL_QUIT;
    ProcessSDLEvent(e);
    std::vector<HWND> closed;
    for (const MSG& m : TakeAll())
        if (m.message == WM_CLOSE) closed.push_back(m.hwnd);
    // The exact count together with both searches proves one WM_CLOSE per window without assuming
    // an order. A window left over from another test would break the count.
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_NE(std::find(closed.begin(), closed.end(), a), closed.end());
    EXPECT_NE(std::find(closed.begin(), closed.end(), b), closed.end());
}

// What a program's SIGINT or SIGTERM handler asks for: the next look at the queue closes
// every window, once; with no window left, the loop ends with 0.
TEST_F(MessageTest, ACloseRequestClosesEveryWindowOnceAndWithoutWindowsEndsTheLoop)
{
    HWND a = Make(WS_OVERLAPPEDWINDOW, 300, 200);
    HWND b = Make(WS_POPUP, 100, 100);
    TakeAll();
    // Nothing is checked in the queue at this point: the close messages must show up once TakeAll
    // looks at it.
    PostCloseRequest();
    int closedA = 0, closedB = 0;
    for (const MSG& m : TakeAll()) {
        // Each comparison adds 0 or 1. The messages are not dispatched, so both windows survive
        // and have to be destroyed explicitly further down.
        closedA += m.message == WM_CLOSE && m.hwnd == a;
        closedB += m.message == WM_CLOSE && m.hwnd == b;
    }
    EXPECT_EQ(closedA, 1);
    EXPECT_EQ(closedB, 1);
    EXPECT_TRUE(TakeAll().empty()) << "the request is answered once";

    DestroyWindow(a);
    DestroyWindow(b);
    // This also swallows a quit, should destroying the windows have queued one, so the WM_QUIT
    // read next comes from the new request.
    TakeAll();
    PostCloseRequest();
    MSG m{};
    ASSERT_FALSE(GetMessageA(&m, nullptr, 0, 0)) << "WM_QUIT";
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 0u);
}

TEST_F(MessageTest, DroppedFilesArriveAsOneMessageForAnAcceptingWindow)
{
    HWND hwnd = Make(WS_OVERLAPPEDWINDOW, 300, 200);
    const Uint32 id = IdOf(hwnd);
    if (id == 0) GTEST_SKIP() << "no SDL window without a video driver";
    // Plays a complete drop: begin, one event per file, complete. The same event is reused, so the
    // window id carries through. The paths are string literals behind a const_cast, so this works
    // only while ProcessSDLEvent neither changes nor frees them.
    auto drop = [&](std::vector<const char*> files) {
        SDL_Event e{};
        e.type = SDL_DROPBEGIN;
        e.drop.windowID = id;
        ProcessSDLEvent(e);
        for (const char* f : files) {
            e.type = SDL_DROPFILE;
            e.drop.file = const_cast<char*>(f);
            ProcessSDLEvent(e);
        }
        e.type = SDL_DROPCOMPLETE;
        e.drop.file = nullptr;
        ProcessSDLEvent(e);
    };

    drop({"/tmp/a.vxo"});
    EXPECT_TRUE(TakeAll().empty()) << "the window does not accept files";

    DragAcceptFiles(hwnd, TRUE);
    drop({"/tmp/one.vxo", "/data/second file.vxo"});
    auto q = TakeAll();
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].message, WM_DROPFILES);
    EXPECT_EQ(q[0].hwnd, hwnd);
    HDROP h = reinterpret_cast<HDROP>(q[0].wParam);
    // The index 0xFFFFFFFF asks for the number of files. A null buffer asks for the length without
    // the terminator, so the second path gives 21 and needs a buffer of 22.
    EXPECT_EQ(DragQueryFileA(h, 0xFFFFFFFF, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileA(h, 1, nullptr, 0), std::strlen("/data/second file.vxo"));
    char buffer[64];
    EXPECT_EQ(DragQueryFileA(h, 1, buffer, sizeof buffer), std::strlen("/data/second file.vxo"));
    EXPECT_STREQ(buffer, "/data/second file.vxo");
    char small[5];
    // Five bytes hold four characters and the terminator: the path is cut to "/tmp" and the number
    // of characters copied is returned.
    EXPECT_EQ(DragQueryFileA(h, 0, small, sizeof small), 4u);
    EXPECT_STREQ(small, "/tmp");
    EXPECT_EQ(DragQueryFileA(h, 2, buffer, sizeof buffer), 0u);
    DragFinish(h);
    EXPECT_EQ(DragQueryFileA(h, 0xFFFFFFFF, nullptr, 0), 0u) << "a finished drop is invalid";

    // A file event without its begin and end markers still makes one drop.
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.windowID = id;
    e.drop.file = const_cast<char*>("/tmp/loose.vxo");
    ProcessSDLEvent(e);
    // One more event, unrelated to drops, is handled before the queue is read, so the loose file
    // need not become a message immediately. The expected count of 1 also means that this event
    // adds no message itself.
    ProcessSDLEvent(WindowEvent(id, SDL_WINDOWEVENT_EXPOSED));
    q = TakeAll();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(DragQueryFileA(reinterpret_cast<HDROP>(q[0].wParam), 0xFFFFFFFF, nullptr, 0), 1u);
    DragFinish(reinterpret_cast<HDROP>(q[0].wParam));
}

TEST_F(MessageTest, ShowCursorKeepsADisplayCounter)
{
    // ShowCursor returns the counter after the change, so subtracting 1 recovers the value before
    // the call. Starting from 0, the calls return 1, 0, -1, -2, -1 and 0, which leaves the shared
    // counter as it was found.
    const int start = ShowCursor(TRUE) - 1;
    EXPECT_EQ(ShowCursor(FALSE), start);
    EXPECT_EQ(ShowCursor(FALSE), start - 1);
    EXPECT_EQ(ShowCursor(FALSE), start - 2);
    EXPECT_EQ(ShowCursor(TRUE), start - 1);
    EXPECT_EQ(ShowCursor(TRUE), start);
}

}  // namespace
