// The engine library leaves a process's signal handling alone: a program that initialises
// the engine (and so enumerates the display adapters and starts SDL's video) but runs no
// message loop still ends on SIGTERM and SIGINT, at once.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "Windows/Windows.h"

namespace {

using Clock = std::chrono::steady_clock;

win::LRESULT Procedure(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l)
{
    return win::DefWindowProcA(h, m, w, l);
}

bool DefaultDisposition(int number)
{
    struct sigaction now = {};
    return sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

// In the child: the engine as a batch program starts it, then a sleep that only a signal
// ends. It tells the parent whether the two signals still have their default handling.
[[noreturn]] void InitialiseAndSleep(int ready, bool window)
{
    auto* engine = new KVR_GraphicsEngine("signals", nullptr);
    g_graphics_engine = engine;
    if (engine->Init(nullptr, nullptr) != 0) _exit(2);
    if (window) {
        win::WNDCLASSA wc{};
        wc.lpfnWndProc = Procedure;
        wc.lpszClassName = "SignalTest";
        win::RegisterClassA(&wc);
        win::HWND hwnd = win::CreateWindowExA(0, "SignalTest", "signals", win::WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                              nullptr, nullptr, nullptr, nullptr);
        if (!hwnd) _exit(2);
        win::ShowWindow(hwnd, win::SW_SHOWNORMAL);
        win::MSG msg;
        while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&msg);
    }
    const char byte = DefaultDisposition(SIGTERM) && DefaultDisposition(SIGINT) ? 'd' : 'c';
    if (write(ready, &byte, 1) != 1) _exit(2);
    for (;;) pause();
}

TEST(Signals, AProgramThatInitialisesTheEngineWithoutAMessageLoopEndsOnSigtermAndSigint)
{
    struct Case {
        int signal;
        bool window;  // a window shown and its first messages taken, as well
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}, {SIGINT, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signal == SIGTERM ? "SIGTERM" : "SIGINT") + (c.window ? " with a window" : ""));
        // The child starts with the default handling, whatever the test program was given.
        signal(c.signal, SIG_DFL);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            InitialiseAndSleep(fds[1], c.window);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        char byte = 0;
        const bool ready = poll(&p, 1, 60000) == 1 && read(fds[0], &byte, 1) == 1;
        close(fds[0]);
        int status = 0;
        if (!ready) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the child did not get ready; its exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        EXPECT_EQ(byte, 'd') << "the engine changed the handling of SIGTERM or SIGINT";
        kill(child, c.signal);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        pid_t done = 0;
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done != child) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "still running a second after the signal";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "ended by the signal itself";
    }
}

}  // namespace
