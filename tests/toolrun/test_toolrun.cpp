// Runs of the real kavorin-tool on a private X server (Xvfb), on both display devices: the
// first picture shows the logo over the stars, the help screen (F1) and the information
// text (F2) read glyph by glyph, SPACE places the default model under the pointer, and the
// tool ends with 0 on ESC and on SIGTERM. The load dialog belongs to the tool's window,
// fits the screen and gives the keyboard back. Without a display the tool ends at once.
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

    void Signal(int number)
    {
        if (pid_ > 0) kill(pid_, number);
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

    // The viewable top-level windows.
    std::vector<Window> TopWindows()
    {
        std::vector<Window> out;
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return out;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
                out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }

    bool Attributes(Window window, XWindowAttributes& out) { return XGetWindowAttributes(display_, window, &out) != 0; }

    // The window with the keyboard focus.
    Window Focus()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }

    // The window that window is transient for, 0 for none.
    Window TransientFor(Window window)
    {
        Window owner = 0;
        return XGetTransientForHint(display_, window, &owner) ? owner : 0;
    }

    // A key typed wherever the keyboard focus is.
    void Key(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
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
        Key(key);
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
// The help and information text: yellow, however the devices blend its edges.
bool Yellow(const Rgb& p) { return p.r >= 100 && p.g >= 100 && p.b * 2 < p.r; }

// A rectangle of the tool's 640 x 480 screen, in the picture of its window (the software
// device's full-screen picture is scaled to fit, aspect kept).
struct Box {
    int x0, y0, x1, y1;
};
Box OnPicture(const Picture& p, Box v)
{
    const double scale = std::min(p.width / 640.0, p.height / 480.0);
    const double left = (p.width - 640.0 * scale) / 2, top = (p.height - 480.0 * scale) / 2;
    return {static_cast<int>(left + v.x0 * scale), static_cast<int>(top + v.y0 * scale),
            static_cast<int>(left + v.x1 * scale), static_cast<int>(top + v.y1 * scale)};
}

// How much of the box round the text that lies in a rectangle of the tool's screen its
// pixels fill: legible glyphs leave most of it dark, glyphs drawn as solid blocks do not.
// 0 when there is no text there.
double TextShare(const Picture& p, Box screen)
{
    const Box b = OnPicture(p, screen);
    int n = 0, x0 = b.x1, y0 = b.y1, x1 = b.x0, y1 = b.y0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x)
            if (Yellow(p.At(x, y))) {
                ++n;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            }
    if (n == 0) return 0.0;
    return static_cast<double>(n) / ((x1 - x0) * (y1 - y0));
}

// The tool started in its run folder on the server, its output in a log.
void StartTool(Child& tool, const XServer& x, const std::vector<std::string>& args, const std::string& log)
{
    std::vector<std::string> argv = {KVR_TOOL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(tool.Start(argv, [&] {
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
}

// Grabs the tool's window until test holds or the time is up; false then.
bool GrabUntil(XServer& x, Child& tool, const XWindowAttributes& where, Picture& picture, std::chrono::seconds limit,
               const std::function<bool(const Picture&)>& test)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && tool.Running()) {
        if (x.Grab(where, picture) && test(picture)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

bool LogoShown(const Picture& first)
{
    const int w = first.width, h = first.height;
    // Far more than the few stars there could light.
    return w >= 640 && h >= 480 && first.Count(w / 8, h / 3, 7 * w / 8, 2 * h / 3, Letter) > w * h / 50;
}

// Waits for the tool's window and the logo in it (the sanitizer build draws slowly).
bool WaitForLogo(XServer& x, Child& tool, Window& window, XWindowAttributes& where, Picture& first)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline && tool.Running()) {
        window = x.FindWindow(where);
        if (window && x.Grab(where, first) && LogoShown(first)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

// The tool on a private X server, showing its first picture.
struct ToolOnX {
    XServer x;
    kvr_test::TempDir logs{"toolrun-test"};
    const std::string log = logs / "tool.log";
    Child tool;
    Window window = 0;
    XWindowAttributes where{};
    Picture first;

    ::testing::AssertionResult Start(const std::vector<std::string>& args)
    {
        std::string why;
        if (!x.Start(why)) return ::testing::AssertionFailure() << why;
        StartTool(tool, x, args, log);
        if (!WaitForLogo(x, tool, window, where, first))
            return ::testing::AssertionFailure() << "no logo in the window; the tool's output:\n" << ReadText(log);
        return ::testing::AssertionSuccess();
    }
};

#endif

struct Device {
    const char* name;
    std::vector<std::string> args;
    bool end_by_signal;  // SIGTERM instead of ESC
};

class ToolRun : public ::testing::TestWithParam<Device> {};

TEST_P(ToolRun, TheLogoOverTheStarsLegibleHelpAndInformationThenSpacePlacesAModelAndTheToolEndsWithZero)
{
#if !KVR_TOOLRUN_HAVE_X11
    GTEST_SKIP() << "built without Xlib and XTest";
#else
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    ToolOnX run;
    ASSERT_TRUE(run.Start(GetParam().args));
    auto& [x, logs, log, tool, window, where, first] = run;

    const int w = first.width, h = first.height;
    // Above and below the logo the sky is dark with stars in it.
    const int border = w / 8;
    const int sky = first.Count(0, 0, w, border, [](const Rgb&) { return true; });
    EXPECT_GT(first.Count(0, 0, w, border, Dark), sky * 8 / 10) << "the sky is mostly black";
    EXPECT_GT(first.Count(0, 0, w, border, Star) + first.Count(0, h - border, w, h, Star), 5) << "stars";

    // F1: the help screen; its title is large, the 33 lines under it small. Drawn glyph by
    // glyph, they fill a small part of the box round them; as blocks, a third of it.
    const Box title = {0, 0, 640, 60}, body = {10, 70, 630, 475};
    x.Type(window, where, w / 2, h / 2, XK_F1);
    Picture help;
    EXPECT_TRUE(GrabUntil(x, tool, where, help, std::chrono::seconds(60),
                          [&](const Picture& p) {
                              const Box t = OnPicture(p, title);
                              return p.Count(t.x0, t.y0, t.x1, t.y1, Yellow) > (t.x1 - t.x0) * (t.y1 - t.y0) / 20 &&
                                  TextShare(p, body) > 0;
                          }))
        << "no help screen; the tool's output:\n"
        << ReadText(log);
    const double helpShare = TextShare(help, body);
    EXPECT_GT(helpShare, 0.02) << "the help text";
    EXPECT_LT(helpShare, 0.18) << "the help text is drawn as blocks";

    // F1 again and F2: the information text of advanced mode, the first two lines at the
    // top left (the logo's name and size, the level of detail).
    const Box info = {10, 5, 320, 34};
    x.Type(window, where, w / 2, h / 2, XK_F1);
    x.Type(window, where, w / 2, h / 2, XK_F2);
    Picture advanced;
    EXPECT_TRUE(GrabUntil(x, tool, where, advanced, std::chrono::seconds(60),
                          [&](const Picture& p) {
                              // The help screen's title has gone, below the information text's two lines.
                              const Box gone = OnPicture(p, {20, 36, 500, 60});
                              return TextShare(p, info) > 0 && p.Count(gone.x0, gone.y0, gone.x1, gone.y1, Yellow) < 20;
                          }))
        << "no information text; the tool's output:\n"
        << ReadText(log);
    const double infoShare = TextShare(advanced, info);
    EXPECT_GT(infoShare, 0.05) << "the information text";
    EXPECT_LT(infoShare, 0.4) << "the information text is drawn as blocks";
    x.Type(window, where, w / 2, h / 2, XK_F2);

    // SPACE places the default model at depth 200 under the pointer, here in the lower
    // left quarter, away from the logo.
    const int px = w / 4, py = 3 * h / 4;
    const int x0 = px - w / 8, y0 = py - h / 8, x1 = px + w / 8, y1 = py + h / 8;
    Picture before;
    ASSERT_TRUE(GrabUntil(x, tool, where, before, std::chrono::seconds(60), [&](const Picture& p) {
        return TextShare(p, info) == 0;
    })) << "the information text stays";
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
    EXPECT_TRUE(GrabUntil(x, tool, where, after, std::chrono::seconds(60),
                          [&](const Picture& p) { return p.width == w && p.height == h && changed(p) > 100; }))
        << "no model appeared under the pointer; the tool's output:\n"
        << ReadText(log);

    if (GetParam().end_by_signal)
        tool.Signal(SIGTERM);
    else
        x.Type(window, where, px, py, XK_Escape);
    EXPECT_EQ(tool.Wait(std::chrono::seconds(60)), 0) << "the tool's output:\n" << ReadText(log);
#endif
}

INSTANTIATE_TEST_SUITE_P(Devices, ToolRun,
                         ::testing::Values(Device{"DirectX7", {}, false}, Device{"Software", {"/sw"}, true}),
                         [](const ::testing::TestParamInfo<Device>& info) { return std::string(info.param.name); });

// F8 opens the load dialog over the tool's window: transient for it, inside the screen,
// with the keyboard. ESC in it gives the keyboard back to the tool. SIGTERM while the
// dialog is open still ends the tool with 0.
TEST(ToolRunDialog, TheLoadDialogBelongsToTheToolsWindowFitsTheScreenAndGivesTheKeyboardBack)
{
#if !KVR_TOOLRUN_HAVE_X11
    GTEST_SKIP() << "built without Xlib and XTest";
#else
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    ToolOnX run;
    ASSERT_TRUE(run.Start({}));
    auto& [x, logs, log, tool, window, where, first] = run;

    auto dialog = [&] {
        for (Window w : x.TopWindows())
            if (w != window) return w;
        return Window(0);
    };
    auto waitFor = [&](const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline && tool.Running()) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    for (int round = 0; round < 2; ++round) {
        x.Type(window, where, first.width / 2, first.height / 2, XK_F8);
        ASSERT_TRUE(waitFor([&] { return dialog() != 0 && x.Focus() == dialog(); }))
            << "round " << round << ": no dialog with the keyboard; the tool's output:\n"
            << ReadText(log);
        const Window d = dialog();
        EXPECT_EQ(x.TransientFor(d), window) << "the dialog belongs to the tool's window";
        // GTK sizes the chooser in steps once it is shown; it settles inside the screen, so
        // that its buttons can be reached.
        XWindowAttributes a{}, last{};
        int steady = 0;
        EXPECT_TRUE(waitFor([&] {
            if (!x.Attributes(d, a)) return false;
            const bool same = a.x == last.x && a.y == last.y && a.width == last.width && a.height == last.height;
            steady = same ? steady + 1 : 0;
            last = a;
            return steady >= 5;
        })) << "the dialog keeps changing";
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= 1024 && a.y + a.height <= 768)
            << a.width << " x " << a.height << " at " << a.x << ", " << a.y << " on a 1024 x 768 screen";
        EXPECT_GE(a.width, 320);
        EXPECT_GE(a.height, 240);
        if (round == 1) break;
        x.Key(XK_Escape);  // typed into the dialog, which has the keyboard
        EXPECT_TRUE(waitFor([&] { return dialog() == 0 && x.Focus() == window; }))
            << "the keyboard goes back to the tool";
    }
    tool.Signal(SIGTERM);
    EXPECT_EQ(tool.Wait(std::chrono::seconds(30)), 0) << "the tool's output:\n" << ReadText(log);
#endif
}

// With no display to show its window on, the tool does not run unseen: it ends within
// seconds, non-zero, with one line that says why.
TEST(ToolRunWithoutDisplay, TheToolEndsAtOnceWithOneLineSayingItFoundNoDisplay)
{
    struct Case {
        const char* driver;  // SDL_VIDEODRIVER, NULL for SDL's own choice
    } cases[] = {{"x11"}, {nullptr}};
    for (const Case& c : cases) {
        // SDL's own choice could be the console's graphics on a machine that has one.
        if (!c.driver && access("/dev/dri", F_OK) == 0) continue;
        kvr_test::TempDir logs("toolrun-test");
        const std::string log = logs / "tool.log";
        Child tool;
        ASSERT_TRUE(tool.Start({KVR_TOOL_PROGRAM}, [&] {
            if (chdir(KVR_TEST_RUN_DIR) != 0) _exit(126);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (c.driver)
                setenv("SDL_VIDEODRIVER", c.driver, 1);
            else
                unsetenv("SDL_VIDEODRIVER");
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            close(out);
        }));
        const auto started = Clock::now();
        const int status = tool.Wait(std::chrono::seconds(20));
        const std::string text = ReadText(log);
        const char* which = c.driver ? c.driver : "SDL's choice";
        EXPECT_NE(status, -1) << which << ": still running, or killed by a signal";
        EXPECT_NE(status, 0) << which;
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << which;
        size_t ours = 0;
        for (size_t at = text.find("kavorin-tool: "); at != std::string::npos; at = text.find("kavorin-tool: ", at + 1))
            ++ours;
        EXPECT_EQ(ours, 1u) << which << ": " << text;
        EXPECT_NE(text.find("kavorin-tool: no display found"), std::string::npos) << which << ": " << text;
    }
}

}  // namespace
