// Mouse moves from the input: one waits at a time, so a reader gets the latest position
// however often the mouse reports, while buttons and keys keep their order around them;
// positions left of or above the client area stay negative.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "WinSupport.h"
#include "Windows/Windows.h"

using namespace win;

namespace {

// Feeds SDL motion and button events for one window through ProcessSDLEvent and checks which of
// them survive as queued messages. Motion and Left build the events, TakeMouse drains the queue,
// and the tests compare order, positions and button flags. Moves merge only while the latest
// waiting message is a move made from input, so when a test reads the queue is part of what it
// checks. The window is made anew for each test, but the button state is shared and is reset in
// TearDown.
class MouseMoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wintest::ClearQueue();
        hwnd_ = wintest::MakeWindow(WS_OVERLAPPEDWINDOW, 300, 200, true);
        SDL_Window* w = GetSDLWindow(hwnd_);
        id_ = w ? SDL_GetWindowID(w) : 0;
        // Drops the messages from creating and showing the window, so the first motion of a test
        // starts on an empty queue.
        wintest::ClearQueue();
    }
    void TearDown() override
    {
        // Two tests end with the left button held. Without this release, MK_LBUTTON would show up
        // in the flags of a later test that expects 0.
        SDL_Event up{};
        up.type = SDL_MOUSEBUTTONUP;
        up.button.button = SDL_BUTTON_LEFT;
        ProcessSDLEvent(up);
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
        wintest::ClearQueue();
    }
    void Motion(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id_;
        e.motion.x = x;
        e.motion.y = y;
        ProcessSDLEvent(e);
    }
    void Left(bool down, int x, int y)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = id_;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        ProcessSDLEvent(e);
    }
    // The mouse messages waiting, removed.
    static std::vector<MSG> TakeMouse()
    {
        // Messages other than mouse ones are removed and lost as well, so a test that cares about
        // them has to read the queue itself.
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT)
            if (m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONUP) out.push_back(m);
        return out;
    }

    HWND hwnd_ = nullptr;
    Uint32 id_ = 0;
};

TEST_F(MouseMoveTest, MovesBetweenTwoReadsBecomeTheLatestAndButtonsKeepTheirPlace)
{
    if (id_ == 0) GTEST_SKIP() << "no SDL window without a video driver";
    // Eight events become five messages: the first three moves collapse into 30, 14, the press
    // ends that run, the next two collapse into 50, 18, and the release and second press remain
    // separate.
    Motion(10, 10);
    Motion(20, 12);
    Motion(30, 14);
    Left(true, 30, 14);
    Motion(40, 16);
    Motion(50, 18);
    Left(false, 50, 18);
    Left(true, 50, 18);
    const std::vector<MSG> q = TakeMouse();
    ASSERT_EQ(q.size(), 5u);
    const UINT order[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_LBUTTONDOWN};
    for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(q[i].message, order[i]) << i;
    EXPECT_EQ(q[0].lParam, MAKELPARAM(30, 14));
    EXPECT_EQ(q[0].wParam, 0u);
    EXPECT_EQ(q[2].lParam, MAKELPARAM(50, 18));
    EXPECT_EQ(q[2].wParam, MK_LBUTTON) << "the flags of the latest move";
    // Merging must refresh the screen position along with lParam: the merged move and the later
    // press share client x 50, so their pt.x must agree.
    EXPECT_EQ(q[2].pt.x, q[4].pt.x);
}

TEST_F(MouseMoveTest, AMoveAfterAReadOrAfterAnotherMessageIsANewOne)
{
    if (id_ == 0) GTEST_SKIP() << "no SDL window without a video driver";
    Motion(10, 10);
    std::vector<MSG> q = TakeMouse();
    ASSERT_EQ(q.size(), 1u);
    Motion(20, 20);
    q = TakeMouse();
    ASSERT_EQ(q.size(), 1u) << "the move read before is not reused";
    EXPECT_EQ(q[0].lParam, MAKELPARAM(20, 20));

    // A posted message between two moves keeps both, in order.
    Motion(30, 30);
    PostMessageA(hwnd_, WM_USER, 1, 2);
    Motion(40, 40);
    MSG m;
    std::vector<UINT> numbers;
    std::vector<LPARAM> params;
    // Reads the queue directly because TakeMouse would discard the WM_USER whose place between the
    // moves is being checked.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) {
        numbers.push_back(m.message);
        params.push_back(m.lParam);
    }
    ASSERT_EQ(numbers, (std::vector<UINT>{WM_MOUSEMOVE, WM_USER, WM_MOUSEMOVE}));
    EXPECT_EQ(params[0], MAKELPARAM(30, 30));
    EXPECT_EQ(params[2], MAKELPARAM(40, 40));

    // Moves that a program posts itself are all delivered.
    PostMessageA(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    PostMessageA(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    EXPECT_EQ(TakeMouse().size(), 2u);
}

TEST_F(MouseMoveTest, ADragPastTheLeftAndTopEdgesGivesNegativePositions)
{
    if (id_ == 0) GTEST_SKIP() << "no SDL window without a video driver";
    Left(true, 3, 3);
    Motion(-25, -7);
    const std::vector<MSG> q = TakeMouse();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].message, WM_MOUSEMOVE);
    // The position is packed into 16-bit halves, so -25 is stored as 0xFFE7. GET_X_LPARAM restores
    // the sign, where reading the half as unsigned would give 65511.
    EXPECT_EQ(GET_X_LPARAM(q[1].lParam), -25);
    EXPECT_EQ(GET_Y_LPARAM(q[1].lParam), -7);
    POINT cursor;
    ASSERT_TRUE(GetCursorPos(&cursor));
    // The cursor position is not clamped to the client area either: it must equal the negative
    // point converted to the screen.
    POINT expected{-25, -7};
    ClientToScreen(hwnd_, &expected);
    EXPECT_EQ(cursor.x, expected.x);
    EXPECT_EQ(cursor.y, expected.y);
}

}  // namespace
