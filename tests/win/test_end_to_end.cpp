// End to end under a real X server (Xvfb): a window is opened, receives a key typed
// through the XTest extension and a resize from outside, and closes on the window
// manager's delete request. The test starts this program again under xvfb-run for
// the part that needs the server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Windows/Windows.h"
#include "support/TestSupport.h"

// Last: the X11 headers it pulls in define macros that clash with other headers.
#include <SDL.h>
#include <SDL_syswm.h>

namespace {

// Set to 1 by the parent test on the command line it builds. The Child tests skip without it, and
// the parent skips with it, so the program cannot start itself over and over.
constexpr const char* kChildVariable = "KVR_WIN_E2E_CHILD";

// Collects the messages of the windows that use RecordingProc. Tests clear it before each
// stimulus, so that a match must come from that stimulus.
std::vector<win::MSG> g_received;

win::LRESULT RecordingProc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l)
{
    win::MSG msg{};
    msg.hwnd = h;
    msg.message = m;
    msg.wParam = w;
    msg.lParam = l;
    // Recorded before the default handling, which may send further messages from inside the call.
    // WM_CLOSE thus comes before the WM_DESTROY it causes.
    g_received.push_back(msg);
    return win::DefWindowProcA(h, m, w, l);
}

// Dispatches messages until done() holds or five seconds have passed.
bool PumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        win::MSG msg;
        while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
            // Leaves only the inner loop: a quit message does not end the wait, which still
            // depends on done() or the deadline.
            if (msg.message == win::WM_QUIT) break;
            // Turns key-down messages into WM_CHAR; without it the typed-character check could not
            // succeed.
            win::TranslateMessage(&msg);
            win::DispatchMessageA(&msg);
        }
        // Checked after the queue has been drained, so the condition sees everything dispatched in
        // this round.
        if (done()) return true;
        SDL_Delay(5);
    }
    return false;
}

// Without a match function, a message of the right kind is enough whatever its parameters.
bool Received(win::UINT message, const std::function<bool(const win::MSG&)>& match = nullptr)
{
    for (const win::MSG& m : g_received)
        if (m.message == message && (!match || match(m))) return true;
    return false;
}

// The few Xlib and XTest entries the test uses, bound at run time.
struct X {
    void* xlib = nullptr;
    void* xtst = nullptr;
    unsigned char (*KeysymToKeycode)(void*, unsigned long) = nullptr;
    int (*FakeKeyEvent)(void*, unsigned int, int, unsigned long) = nullptr;
    int (*FakeMotionEvent)(void*, int, int, int, unsigned long) = nullptr;
    int (*Flush)(void*) = nullptr;
    unsigned long (*InternAtom)(void*, const char*, int) = nullptr;
    int (*SendEvent)(void*, unsigned long, int, long, void*) = nullptr;

    // Fails if a library or one of the entries is missing, so the pointers may only be called
    // after it returned true. The parent test treats failure as a reason to skip, the child tests
    // as an error.
    bool Load()
    {
        xlib = dlopen("libX11.so.6", RTLD_NOW);
        xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!xlib || !xtst) return false;
        KeysymToKeycode = reinterpret_cast<decltype(KeysymToKeycode)>(dlsym(xlib, "XKeysymToKeycode"));
        Flush = reinterpret_cast<decltype(Flush)>(dlsym(xlib, "XFlush"));
        InternAtom = reinterpret_cast<decltype(InternAtom)>(dlsym(xlib, "XInternAtom"));
        SendEvent = reinterpret_cast<decltype(SendEvent)>(dlsym(xlib, "XSendEvent"));
        FakeKeyEvent = reinterpret_cast<decltype(FakeKeyEvent)>(dlsym(xtst, "XTestFakeKeyEvent"));
        FakeMotionEvent = reinterpret_cast<decltype(FakeMotionEvent)>(dlsym(xtst, "XTestFakeMotionEvent"));
        return KeysymToKeycode && Flush && InternAtom && SendEvent && FakeKeyEvent && FakeMotionEvent;
    }
};

TEST(EndToEndTest, ChildUnderX)
{
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only inside the X server the parent test starts";
    ASSERT_TRUE(win::HasDisplay()) << SDL_GetError();
    X x;
    ASSERT_TRUE(x.Load()) << "Xlib and XTest";

    win::WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "EndToEnd";
    ASSERT_NE(win::RegisterClassA(&wc), 0);
    // The wanted client area. AdjustWindowRect grows it by the frame, because CreateWindowExA
    // takes the outer size.
    win::RECT r{0, 0, 320, 240};
    win::AdjustWindowRect(&r, win::WS_OVERLAPPEDWINDOW, win::FALSE);
    win::HWND hwnd = win::CreateWindowExA(0, "EndToEnd", "Kavorin end to end", win::WS_OVERLAPPEDWINDOW, 0, 0,
                                          r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    win::ShowWindow(hwnd, win::SW_SHOWNORMAL);
    SDL_Window* sdl = win::GetSDLWindow(hwnd);
    ASSERT_NE(sdl, nullptr);
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before the query and refuses to answer without it.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info));
    // The x11 member of the union read below is only valid for this subsystem.
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    void* display = info.info.x11.display;
    const unsigned long xwindow = info.info.x11.window;

    // The window is mapped once shown; give it the keyboard.
    SDL_SetWindowInputFocus(sdl);
    // Fake keys go to whichever window has the focus, and the focus arrives asynchronously, so
    // typing has to wait for it.
    ASSERT_TRUE(PumpUntil([&] { return SDL_GetKeyboardFocus() == sdl; }));

    // A key, typed.
    g_received.clear();
    // The keycode depends on the server's keyboard map, so it is looked up from the keysym. Zero
    // means that no key produces it.
    const unsigned int keycode = x.KeysymToKeycode(display, 0x61 /* XK_a */);
    ASSERT_NE(keycode, 0u);
    x.FakeKeyEvent(display, keycode, 1, 0);
    x.FakeKeyEvent(display, keycode, 0, 0);
    // Xlib buffers requests; the flush makes sure the press and the release reach the server
    // before the wait begins.
    x.Flush(display);
    // Waits for the release, the last message of the sequence, so the key-down and the character
    // must already be recorded. Key messages carry the virtual key 'A', while WM_CHAR carries the
    // typed 'a'.
    EXPECT_TRUE(PumpUntil([] { return Received(win::WM_KEYUP, [](const win::MSG& m) { return m.wParam == 'A'; }); }));
    EXPECT_TRUE(Received(win::WM_KEYDOWN, [](const win::MSG& m) { return m.wParam == 'A'; }));
    EXPECT_TRUE(Received(win::WM_CHAR, [](const win::MSG& m) { return m.wParam == 'a'; }));

    // A resize from outside the layer, as a window manager would make it.
    g_received.clear();
    // Goes straight to SDL instead of through SetWindowPos, so the layer learns of the new size
    // only from the event.
    SDL_SetWindowSize(sdl, 400, 300);
    EXPECT_TRUE(PumpUntil([] {
        // WM_SIZE packs the width into the low word and the height into the high word: 400 + 300 *
        // 65536 = 19661200.
        return Received(win::WM_SIZE, [](const win::MSG& m) { return m.lParam == win::MAKELPARAM(400, 300); });
    }));
    win::RECT client;
    win::GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(client.bottom, 300);

    // The window manager's close request: WM_CLOSE, whose default handling destroys it.
    g_received.clear();
    // Follows the field order and types of Xlib's client message event. It is copied byte for byte
    // into the event buffer, so fields must not be reordered or resized.
    struct {
        int type;
        unsigned long serial;
        int send_event;
        void* display;
        unsigned long window;
        unsigned long message_type;
        int format;
        long data[5];
    } close{};
    close.type = 33;  // ClientMessage
    close.display = display;
    close.window = xwindow;
    close.message_type = x.InternAtom(display, "WM_PROTOCOLS", 0);
    // Format 32 means the data is an array of longs on the Xlib side, even where long has 64 bits.
    close.format = 32;
    close.data[0] = static_cast<long>(x.InternAtom(display, "WM_DELETE_WINDOW", 0));
    close.data[1] = 0;              // CurrentTime
    // Full size and zeroed, because XSendEvent takes a pointer to a whole XEvent and the client
    // message fills only its start.
    unsigned char event[192] = {};  // an XEvent is at most 192 bytes
    static_assert(sizeof close <= sizeof event, "client message fits an event");
    std::memcpy(event, &close, sizeof close);
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is this program.
    x.SendEvent(display, xwindow, 0, 0, event);
    x.Flush(display);
    EXPECT_TRUE(PumpUntil([&] { return !win::IsWindow(hwnd); }));
    EXPECT_TRUE(Received(win::WM_CLOSE));
    EXPECT_TRUE(Received(win::WM_DESTROY));
}

TEST(EndToEndTest, ChildFullScreenWindowScalesTheMouse)
{
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only inside the X server the parent test starts";
    ASSERT_TRUE(win::HasDisplay());
    X x;
    ASSERT_TRUE(x.Load());
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "EndToEndFull";
    ASSERT_NE(win::RegisterClassA(&wc), 0);
    // The way the engine opens a full-screen mode: a pop-up over the desktop, then the
    // mode's size.
    win::RECT desktop;
    win::GetWindowRect(win::GetDesktopWindow(), &desktop);
    win::HWND hwnd = win::CreateWindowExA(0, "EndToEndFull", "full", win::WS_POPUP, desktop.left, desktop.top,
                                          desktop.right - desktop.left, desktop.bottom - desktop.top, nullptr, nullptr,
                                          nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    win::ShowWindow(hwnd, win::SW_SHOWNORMAL);
    // Sets the emulated mode to 640 x 480, while the real window is expected to cover the whole
    // desktop, as the wait below checks.
    win::SetWindowPos(hwnd, nullptr, 0, 0, 640, 480, 0);
    SDL_Window* sdl = win::GetSDLWindow(hwnd);
    ASSERT_NE(sdl, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info));
    void* display = info.info.x11.display;
    EXPECT_TRUE(PumpUntil([&] {
        int w = 0, h = 0;
        SDL_GetWindowSize(sdl, &w, &h);
        return w == desktop.right - desktop.left;
    })) << "the real window covers the desktop";
    int ww = 0, wh = 0;
    SDL_GetWindowSize(sdl, &ww, &wh);
    const win::RECT fit = win::FitRect(640, 480, ww, wh);
    g_received.clear();
    // A quarter into the shown picture is a quarter into the client area. (The pointer
    // starts at the middle of the screen, so it does move.)
    x.FakeMotionEvent(display, -1, fit.left + (fit.right - fit.left) / 4, fit.top + (fit.bottom - fit.top) / 4, 0);
    x.Flush(display);
    ASSERT_TRUE(PumpUntil([] { return Received(win::WM_MOUSEMOVE); }));
    // Takes the last move, since earlier ones may have been recorded on the way. The wait above
    // guarantees there is one. The reference points into g_received, so no messages may be pumped
    // while it is in use.
    const win::MSG& move = [] {
        const win::MSG* last = nullptr;
        for (const win::MSG& m : g_received)
            if (m.message == win::WM_MOUSEMOVE) last = &m;
        return *last;
    }();
    // Two pixels of tolerance absorb the rounding of the scaling.
    EXPECT_NEAR(win::GET_X_LPARAM(move.lParam), 160, 2);
    EXPECT_NEAR(win::GET_Y_LPARAM(move.lParam), 120, 2);
    win::RECT client;
    win::GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 640) << "the real window's size leaves the emulated mode alone";
    EXPECT_FALSE(Received(win::WM_SIZE));
    win::DestroyWindow(hwnd);
}

// Answers the native dialogs the way a user would, through GTK bound at run time
// (the engine links it already).
struct DialogUser {
    unsigned (*TimeoutAdd)(unsigned, int (*)(void*), void*) = nullptr;
    void* (*ListToplevels)() = nullptr;
    void (*ListFree)(void*) = nullptr;
    const char* (*TypeNameFromInstance)(void*) = nullptr;
    void (*Response)(void*, int) = nullptr;
    void (*SetRgba)(void*, const double*) = nullptr;
    int (*SetFilename)(void*, const char*) = nullptr;

    std::string file;  // the file to pick, or "" for the colour
    // Chosen to give whole byte values: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, the colour
    // the test expects back.
    double colour[4] = {0.2, 0.4, 0.6, 1.0};
    int ticks = 0;
    bool answered = false;

    // Searches the libraries already loaded into the process, so nothing is opened here. A missing
    // symbol makes it return false.
    bool Load()
    {
        TimeoutAdd = reinterpret_cast<decltype(TimeoutAdd)>(dlsym(RTLD_DEFAULT, "g_timeout_add"));
        ListToplevels = reinterpret_cast<decltype(ListToplevels)>(dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
        ListFree = reinterpret_cast<decltype(ListFree)>(dlsym(RTLD_DEFAULT, "g_list_free"));
        TypeNameFromInstance =
            reinterpret_cast<decltype(TypeNameFromInstance)>(dlsym(RTLD_DEFAULT, "g_type_name_from_instance"));
        Response = reinterpret_cast<decltype(Response)>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        SetRgba = reinterpret_cast<decltype(SetRgba)>(dlsym(RTLD_DEFAULT, "gtk_color_chooser_set_rgba"));
        SetFilename = reinterpret_cast<decltype(SetFilename)>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_set_filename"));
        return TimeoutAdd && ListToplevels && ListFree && TypeNameFromInstance && Response && SetRgba && SetFilename;
    }

    // Runs every 50 ms while a dialog is up; answers after a few ticks.
    static int Tick(void* data)
    {
        DialogUser* user = static_cast<DialogUser*>(data);
        // Matches the layout of GLib's GList, so the list can be walked without the GLib headers.
        struct Node {
            void* data;
            Node* next;
            Node* prev;
        };
        Node* list = static_cast<Node*>(user->ListToplevels());
        ++user->ticks;
        for (Node* n = list; n; n = n->next) {
            const std::string type = user->TypeNameFromInstance(n->data);
            // Found by type name, because the test has no pointer to the dialog that the layer
            // opens.
            if (type == "GtkColorChooserDialog" && user->ticks >= 2) {
                user->SetRgba(n->data, user->colour);
                user->Response(n->data, -5);  // OK
                user->answered = true;
            } else if (type == "GtkFileChooserDialog") {
                // The file name is set once, on tick 2, and the dialog is accepted from tick 10.
                // At 50 ms a tick, that leaves the chooser about 400 ms to take the selection in.
                if (user->ticks == 2) user->SetFilename(n->data, user->file.c_str());
                if (user->ticks >= 10) {
                    user->Response(n->data, -3);  // accept
                    user->answered = true;
                }
            }
        }
        // Frees only the list nodes; the windows they point to belong to GTK.
        user->ListFree(list);
        // Returning 0 removes the GLib timer, so an answered dialog is not answered twice. A
        // second dialog therefore needs a new timer.
        return user->answered ? 0 : 1;
    }
};

TEST(EndToEndTest, ChildNativeDialogs)
{
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only inside the X server the parent test starts";
    DialogUser user;
    ASSERT_TRUE(user.Load());
    win::SetDialogProvider(nullptr);

    win::COLORREF custom[16] = {};
    win::CHOOSECOLORA cc{};
    cc.lStructSize = sizeof cc;
    // Differs from the colour the timer picks, so an unchanged result would show up as a failure.
    cc.rgbResult = win::RGB(1, 2, 3);
    cc.lpCustColors = custom;
    cc.Flags = win::CC_RGBINIT | win::CC_FULLOPEN | win::CC_ANYCOLOR;
    // Has to be installed before the call below, which blocks until the dialog closes; the timer
    // fires from the dialog's own main loop.
    user.TimeoutAdd(50, DialogUser::Tick, &user);
    ASSERT_TRUE(win::ChooseColorA(&cc));
    EXPECT_EQ(cc.rgbResult, win::RGB(51, 102, 153));

    const kvr_test::TempDir folder("kvr_win_e2e");
    ASSERT_FALSE(folder.path().empty());
    user.file = folder / "pick.VXO";
    // Creates an empty file, because OFN_FILEMUSTEXIST only accepts a name that exists.
    FILE* f = std::fopen(user.file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Both must be reset: with answered still true the new timer would stop after its first tick,
    // and the name is set only when ticks is exactly 2.
    user.ticks = 0;
    user.answered = false;
    char buffer[260] = "";
    win::OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    // Pairs of description and pattern, separated by zero bytes. The literal's own terminator
    // supplies the second zero that ends the list.
    ofn.lpstrFilter = "Kavorin Object Definition (*.VXO)\0*.vxo\0All Files (*.*)\0*.*\0";
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = sizeof buffer;
    ofn.lpstrInitialDir = folder.path().c_str();
    ofn.lpstrTitle = "Load Kavorin Object";
    ofn.lpstrDefExt = "vxo";
    ofn.Flags = win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST | win::OFN_LONGNAMES | win::OFN_ENABLESIZING;
    user.TimeoutAdd(50, DialogUser::Tick, &user);
    EXPECT_TRUE(win::GetOpenFileNameA(&ofn));
    EXPECT_EQ(std::string(buffer), user.file);
}

TEST(EndToEndTest, RealWindowUnderXvfb)
{
    if (std::getenv(kChildVariable)) GTEST_SKIP() << "this is the child";
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    X x;
    if (!x.Load()) GTEST_SKIP() << "Xlib or the XTest extension library is not installed";
    char self[4096];
    // readlink does not terminate the string, so one byte is held back for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The time limit stops a hung child from blocking the run, and -a picks a free server number.
    // The forced x11 driver is what the subsystem check in the child relies on.
    std::string command = "timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' env SDL_VIDEODRIVER=x11 ";
    command += std::string(kChildVariable) + "=1 ";
    command += "LSAN_OPTIONS=suppressions=" KVR_TEST_SOURCE_DIR "/lsan.supp ";
    // The filter runs only the Child tests. Their output is discarded, so the exit status is the
    // whole result, and the failure message prints the command for a run by hand.
    command += "'" + std::string(self) + "' --gtest_filter='EndToEndTest.Child*' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "rerun by hand: " << command;
}

}  // namespace
