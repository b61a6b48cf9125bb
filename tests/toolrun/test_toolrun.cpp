// One run of the real kavorin-tool on a private X server (Xvfb): the first picture shows
// the logo over the stars, SPACE places the default model under the pointer, and ESC ends
// the program with 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

#if KVR_TOOLRUN_HAVE_X11
// Last: Xlib's macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A child process that is killed when the test leaves it running.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }

    // Starts program with args; in the child, prepare runs first. False when fork fails.
    bool Start(const std::vector<std::string>& args, const std::function<void()>& prepare)
    {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (prepare) prepare();
            execv(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }

    // The exit status, or -1 when the process has not ended by the deadline (it is then
    // killed) or ended by a signal.
    int Wait(std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (Clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Kill();
        return -1;
    }

    bool Running()
    {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Asked to end first, so that a server removes its socket and lock file.
    void Kill()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

#if KVR_TOOLRUN_HAVE_X11

struct Rgb {
    int r, g, b;
    int Max() const { return std::max(r, std::max(g, b)); }
};

// A picture of the tool's window.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

    // Pixels of the rectangle that pass the test.
    int Count(int x0, int y0, int x1, int y1, const std::function<bool(const Rgb&)>& test) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (test(At(x, y))) ++n;
        return n;
    }
};

// Errors of requests made while the tool's window comes and goes are expected; Xlib's
// default would end the test program.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class XServer {
public:
    ~XServer()
    {
        if (display_) XCloseDisplay(display_);
    }

    // Starts Xvfb on a display number it picks itself, and connects.
    bool Start(std::string& why)
    {
        int fds[2];
        if (pipe(fds) != 0) return (why = "pipe failed", false);
        const int writer = fds[1];
        if (!server_.Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(writer), "-screen", "0", "1024x768x24",
                            "-nolisten", "tcp", "-noreset"},
                           [&] {
                               close(fds[0]);
                               const int null = open("/dev/null", O_WRONLY);
                               dup2(null, 1);
                               dup2(null, 2);
                           }))
            return (why = "fork failed", false);
        close(writer);
        std::string number;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) return (why = "Xvfb gave no display number", false);
        name_ = ":" + number.substr(0, number.find('\n'));
        XSetErrorHandler(IgnoreXError);
        display_ = XOpenDisplay(name_.c_str());
        if (!display_) return (why = "cannot connect to " + name_, false);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
            return (why = "the server has no XTest", false);
        return true;
    }

    const std::string& Name() const { return name_; }

    // The largest viewable top-level window, 0 when there is none.
    Window FindWindow(XWindowAttributes& found)
    {
        Window root = DefaultRootWindow(display_), parent = 0, best = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
        long best_area = 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
            const long area = static_cast<long>(a.width) * a.height;
            if (area > best_area) {
                best_area = area;
                best = children[i];
                found = a;
            }
        }
        if (children) XFree(children);
        return best;
    }

    // What the screen shows in the window's rectangle.
    bool Grab(const XWindowAttributes& w, Picture& out)
    {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), w.x, w.y, static_cast<unsigned>(w.width),
                                  static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
        if (!image) return false;
        out.width = w.width;
        out.height = w.height;
        out.pixels.resize(static_cast<size_t>(w.width) * w.height);
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out.pixels[static_cast<size_t>(y) * w.width + x] = {
                    static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
            }
        XDestroyImage(image);
        return true;
    }

    // The pointer to a point of the window, the keyboard to the window, then a key typed.
    void Type(Window window, const XWindowAttributes& w, int x, int y, KeySym key)
    {
        XTestFakeMotionEvent(display_, -1, w.x + x, w.y + y, CurrentTime);
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Child server_;
    std::string name_;
    Display* display_ = nullptr;
};

bool Dark(const Rgb& p) { return p.Max() < 24; }
// The logo's letters: large, lit nearly white.
bool Letter(const Rgb& p) { return std::min(p.r, std::min(p.g, p.b)) >= 160; }
// Stars: small bright points, nearly grey.
bool Star(const Rgb& p) { return p.Max() >= 96 && std::abs(p.r - p.b) < 80; }

#endif

TEST(ToolRun, TheLogoOverTheStarsThenSpacePlacesAModelAndEscapeEndsWithZero)
{
#if !KVR_TOOLRUN_HAVE_X11
    GTEST_SKIP() << "built without Xlib and XTest";
#else
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    XServer x;
    std::string why;
    ASSERT_TRUE(x.Start(why)) << why;

    kvr_test::TempDir logs("toolrun-test");
    const std::string log = logs / "tool.log";
    Child tool;
    ASSERT_TRUE(tool.Start({KVR_TOOL_PROGRAM}, [&] {
        if (chdir(KVR_TEST_RUN_DIR) != 0) _exit(126);
        setenv("DISPLAY", x.Name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Under the sanitizers: what the X and session libraries keep until exit is theirs.
        setenv("LSAN_OPTIONS", "suppressions=" KVR_TEST_SOURCE_DIR "/lsan.supp", 1);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        close(out);
    }));

    // The first pictures: the window appears, then the logo is drawn in it (the sanitizer
    // build draws slowly).
    Window window = 0;
    XWindowAttributes where{};
    Picture first;
    auto logo_shown = [&] {
        const int w = first.width, h = first.height;
        // Far more than the few stars there could light.
        return w >= 640 && h >= 480 && first.Count(w / 8, h / 3, 7 * w / 8, 2 * h / 3, Letter) > w * h / 50;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline && tool.Running()) {
        window = x.FindWindow(where);
        if (window && x.Grab(where, first) && logo_shown()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(logo_shown()) << "no logo in the window; the tool's output:\n" << ReadText(log);

    const int w = first.width, h = first.height;
    // Above and below the logo the sky is dark with stars in it.
    const int border = w / 8;
    const int sky = first.Count(0, 0, w, border, [](const Rgb&) { return true; });
    EXPECT_GT(first.Count(0, 0, w, border, Dark), sky * 8 / 10) << "the sky is mostly black";
    EXPECT_GT(first.Count(0, 0, w, border, Star) + first.Count(0, h - border, w, h, Star), 5) << "stars";

    // SPACE places the default model at depth 200 under the pointer, here in the lower
    // left quarter, away from the logo.
    const int px = w / 4, py = 3 * h / 4;
    const int x0 = px - w / 8, y0 = py - h / 8, x1 = px + w / 8, y1 = py + h / 8;
    Picture before;
    ASSERT_TRUE(x.Grab(where, before));
    auto changed = [&](const Picture& now) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Rgb &a = now.At(x, y), &b = before.At(x, y);
                if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60) ++n;
            }
        return n;
    };
    x.Type(window, where, px, py, XK_space);
    Picture after;
    int moved = 0;
    const auto placed_by = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < placed_by && tool.Running()) {
        if (x.Grab(where, after) && after.width == w && after.height == h) moved = changed(after);
        if (moved > 100) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_GT(moved, 100) << "no model appeared under the pointer; the tool's output:\n" << ReadText(log);

    x.Type(window, where, px, py, XK_Escape);
    EXPECT_EQ(tool.Wait(std::chrono::seconds(60)), 0) << "the tool's output:\n" << ReadText(log);
#endif
}

}  // namespace
