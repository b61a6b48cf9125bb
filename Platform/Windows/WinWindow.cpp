// Window classes, windows, the message queue, input, the cursor, monitors and file
// drops of the Windows-style layer, on SDL2. The plug-in's build has no SDL: its
// windows exist without a display and receive no events.
#ifndef KVR_EXPORTER
#include <SDL.h>
// Tested with #if, so both builds define it. The code that calls SDL sits inside such blocks; the
// window table, the message queue and the handles work the same in either build.
#define KVR_WIN_SDL 1
#else
#define KVR_WIN_SDL 0
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Windows/WinInternal.h"
#include "Windows/Windows.h"

namespace win {

namespace detail {

// A handle is a number and no pointer: the kind sits from bit 40 up (bit 28 in a 32-bit build),
// the serial starts at bit 4 and the low four bits stay zero. Serial 3 therefore gives 0x30 below
// the kind. A serial must fit in the 36 (or 24) bits between them, or it would run into the kind.
std::uintptr_t MakeHandle(HandleKind kind, std::uint64_t serial)
{
    constexpr unsigned kKindShift = sizeof(std::uintptr_t) >= 8 ? 40 : 28;
    return (static_cast<std::uintptr_t>(kind) << kKindShift) | (static_cast<std::uintptr_t>(serial) << 4);
}

// Reverses MakeHandle. Null, a handle of another kind and a value with any of the low four bits
// set give 0, so callers treat serial 0 as no object and real objects count from 1.
std::uint64_t HandleSerial(const void* handle, HandleKind kind)
{
    constexpr unsigned kKindShift = sizeof(std::uintptr_t) >= 8 ? 40 : 28;
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if ((value >> kKindShift) != static_cast<std::uintptr_t>(kind) || (value & 0xF) != 0) return 0;
    return (value & ((std::uintptr_t(1) << kKindShift) - 1)) >> 4;
}

// Null becomes an empty string. Only A to Z are changed, without the locale, so class names
// compare the same on every system and other bytes pass through.
std::string Lower(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Counts from the first call, not from the start of the system. The steady clock keeps it from
// jumping when the wall clock is set; the 32-bit result wraps after about 49.7 days, so compare
// times by unsigned difference.
DWORD TickMilliseconds()
{
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace detail

using detail::HandleKind;
using detail::HandleSerial;
using detail::MakeHandle;

namespace {

// Size of the desktop and of its only monitor when there are neither test monitors nor an SDL
// display to ask.
constexpr LONG kVirtualDesktopWidth = 1024;
constexpr LONG kVirtualDesktopHeight = 768;

// A registered class. CreateWindowExA copies the procedure from info into the new window, so
// messages are delivered without looking at the class again.
struct WindowClass {
    WNDCLASSA info{};
    std::string name;
    ATOM atom = 0;
};

// One top-level window, owned by State::windows. rect is the master copy of the geometry: the
// client size and origin are worked out from it and the style whenever they are needed. A raw
// pointer to a Window lasts only until a procedure is called, because the procedure may destroy
// the window.
struct Window {
    HWND handle = nullptr;
    // The lower-case key into State::classes, kept so that UnregisterClassA can tell whether the
    // class is still in use.
    std::string class_key;
    WNDPROC proc = nullptr;
    // Held without WS_VISIBLE; the visible flag carries that state, and GetWindowLongA puts the
    // bit back.
    DWORD style = 0;
    DWORD ex_style = 0;
    std::string title;
    RECT rect{};  // window rectangle on the screen, frame included
    LONG_PTR user_data = 0;
    // Null without a display or when SDL could not create the window. The window still takes
    // messages and keeps its geometry then, so each use checks it first.
    SDL_Window* sdl = nullptr;
    std::uint32_t sdl_id = 0;
    bool visible = false;
    bool minimised = false;
    bool accept_files = false;
    // Set as soon as DestroyWindow begins. From then on IsWindow and FindBySDLId no longer know
    // the window, while Find still does, so that the last messages can reach its procedure.
    bool destroying = false;
    // The client size the procedure was last told in WM_SIZE (-1: never).
    LONG told_width = -1;
    LONG told_height = -1;
};

// The files of one finished drop. The WM_DROPFILES message carries only a handle to it, and it
// stays in State::drops until DragFinish is called with that handle.
struct Drop {
    std::vector<std::string> files;
};

// SDL reports a drop file by file; the paths gather here until FinishPendingDrop turns them into
// one Drop and one message.
struct PendingDrop {
    bool open = false;
    std::uint32_t window_id = 0;
    std::vector<std::string> files;
};

// Everything the layer remembers, in a single instance reached through S(). Nothing here is
// locked, so the window, message and input functions belong on one thread; PostCloseRequest keeps
// its flag outside for that reason.
struct State {
    std::map<std::string, WindowClass> classes;  // by lower-case name
    ATOM next_atom = 0xC000;
    std::map<std::uint64_t, std::unique_ptr<Window>> windows;  // by serial
    // Starts at 1 because serial 0 stands for the desktop and for a bad handle. Serials are not
    // reused, so a handle kept after its window is gone does not find a newer window.
    std::uint64_t next_window = 1;
    HWND active = nullptr;
    HWND focus = nullptr;

    std::deque<MSG> queue;
    // The last message queued is a mouse move from the input, still unread.
    bool tail_is_input_move = false;
    // The quit request is a flag and not an entry in the queue, so it survives PurgeQueue and
    // PeekMessageA can hold it back until no matching message is left.
    bool quit_posted = false;
    int quit_code = 0;

    std::map<std::uint64_t, std::unique_ptr<Drop>> drops;
    std::uint64_t next_drop = 1;
    PendingDrop pending_drop;

    // Keyboard and mouse as far as the events taken in tell.
    bool key_down[256] = {};
    bool key_pressed[256] = {};  // since the last GetAsyncKeyState of the key
    POINT cursor{0, 0};          // screen coordinates
    // The cursor shows while this is 0 or more; ShowCursor moves it by one each way.
    int cursor_count = 0;

    int display = -1;             // -1 unknown, 0 none, 1 SDL video available
    std::string display_failure;  // why there is none
    // While this is not empty it replaces the real displays in DesktopRect,
    // MonitorFromDisplayIndex and GetMonitorInfoA.
    std::vector<RECT> test_monitors;
};

// Built on first use, so it is ready even for a caller that runs during the start-up of other
// static objects.
State& S()
{
    static State state;
    return state;
}

// Set by PostCloseRequest, which a signal handler may call: only a lock-free store.
std::atomic<bool> g_close_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the close request is set from signal handlers");

// Serial 0 has no Window behind it and Find returns null for this handle, so functions that accept
// the desktop compare against it before they call Find.
HWND DesktopHandle() { return reinterpret_cast<HWND>(MakeHandle(HandleKind::Window, 0)); }

// Also finds a window that is being destroyed; use IsWindow where that matters. Look the window up
// again after each Send, as the old pointer may be dangling by then.
Window* Find(HWND hwnd)
{
    const std::uint64_t serial = HandleSerial(hwnd, HandleKind::Window);
    if (serial == 0) return nullptr;
    auto it = S().windows.find(serial);
    if (it == S().windows.end()) return nullptr;
    return it->second.get();
}

// Id 0 is refused first, because every window without an SDL window carries sdl_id 0 and would
// match it.
Window* FindBySDLId(std::uint32_t id)
{
    if (id == 0) return nullptr;
    for (auto& entry : S().windows)
        if (entry.second->sdl_id == id && !entry.second->destroying) return entry.second.get();
    return nullptr;
}

// Growing an empty rectangle by the frame leaves just the frame's widths. With a border of 1 the
// left is -1 and the right is 1, so right minus left is the 2 pixels that the frame adds to the
// width.
RECT Frame(DWORD style)
{
    RECT r{0, 0, 0, 0};
    AdjustWindowRect(&r, style, FALSE);
    return r;  // left and top negative, right and bottom positive
}

// The test monitors come first, then SDL's display 0, then the virtual desktop. The question can
// start SDL's video through HasDisplay.
RECT DesktopRect()
{
    RECT r{0, 0, kVirtualDesktopWidth, kVirtualDesktopHeight};
    if (!S().test_monitors.empty()) return S().test_monitors.front();
#if KVR_WIN_SDL
    if (HasDisplay()) {
        SDL_Rect b;
        if (SDL_GetDisplayBounds(0, &b) == 0 && b.w > 0 && b.h > 0) r = RECT{b.x, b.y, b.x + b.w, b.y + b.h};
    }
#endif
    return r;
}

// The outer size less the frame, never below zero: an outer width of 642 with a border of 1 on
// each side gives 640, and an outer width of 1 gives 0.
void ClientSize(const Window& w, LONG* width, LONG* height)
{
    const RECT f = Frame(w.style);
    *width = std::max<LONG>(0, (w.rect.right - w.rect.left) - (f.right - f.left));
    *height = std::max<LONG>(0, (w.rect.bottom - w.rect.top) - (f.bottom - f.top));
}

// The frame's left and top are negative, so subtracting them moves inwards: an outer left edge at
// 100 with a border of 1 puts the client area at 101.
POINT ClientOrigin(const Window& w)
{
    const RECT f = Frame(w.style);
    return POINT{w.rect.left - f.left, w.rect.top - f.top};
}

// The popup style alone decides this; the size of the window does not matter. Such a window covers
// the display, and its client area keeps the size the program asked for.
bool IsFullScreenStyle(DWORD style) { return (style & WS_POPUP) != 0; }

// Calls the procedure; the window may be gone afterwards.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = Find(hwnd);
    if (!w || !w->proc) return 0;
    // Copied out before the call, because the procedure may destroy the window and free the Window
    // object while it is still running.
    WNDPROC proc = w->proc;
    return proc(hwnd, message, wParam, lParam);
}

// Stamps the message with the time and the last known cursor position and puts it at the end. It
// does not check the window; PostMessageA does that for callers from outside. Clearing the flag
// keeps a later mouse move from overwriting what was queued here.
void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = detail::TickMilliseconds();
    m.pt = S().cursor;
    S().queue.push_back(m);
    S().tail_is_input_move = false;
}

// WM_SIZE with the current client size, when it differs from what was told.
void TellSize(HWND hwnd, bool queued)
{
    Window* w = Find(hwnd);
    // A minimised window has been told 0 by 0; its real size is told once it is restored.
    if (!w || w->minimised) return;
    LONG cw, ch;
    ClientSize(*w, &cw, &ch);
    if (cw == w->told_width && ch == w->told_height) return;
    // Recorded before the message goes out. A procedure that calls SetWindowPos with the same size
    // from its WM_SIZE handler then comes back here, finds no difference and does not recurse.
    w->told_width = cw;
    w->told_height = ch;
    // Width in the low 16 bits and height in the high 16: 640 by 480 becomes 0x01E00280.
    const LPARAM lp = MAKELPARAM(cw, ch);
    if (queued)
        Post(hwnd, WM_SIZE, SIZE_RESTORED, lp);
    else
        Send(hwnd, WM_SIZE, SIZE_RESTORED, lp);
}

// The low word of wParam holds the activation state and the high word tells whether the window is
// minimised; lParam names the window on the other side of the change, or null.
void SendActivate(HWND hwnd, WORD state, bool minimised, HWND other, bool queued)
{
    const WPARAM wp = MAKEWPARAM(state, minimised ? 1 : 0);
    const LPARAM lp = reinterpret_cast<LPARAM>(other);
    if (queued)
        Post(hwnd, WM_ACTIVATE, wp, lp);
    else
        Send(hwnd, WM_ACTIVATE, wp, lp);
}

// Makes hwnd the active window (WM_ACTIVATE to the old and the new one).
void Activate(HWND hwnd, bool queued)
{
    State& s = S();
    if (s.active == hwnd) return;
    HWND old = s.active;
    // Changed before either message, so that a procedure asking GetActiveWindow meanwhile gets the
    // new window. Both windows are looked up at the moment of their message, since the first
    // procedure may already have destroyed the second window.
    s.active = hwnd;
    if (old && Find(old)) SendActivate(old, WA_INACTIVE, false, hwnd, queued);
    if (hwnd && Find(hwnd)) SendActivate(hwnd, WA_ACTIVE, false, old, queued);
}

// Unlike Activate with another window, this leaves no window active, also takes the focus away and
// can report the window as minimised. The state is cleared before the message, so the procedure
// sees it already gone.
void Deactivate(HWND hwnd, bool minimised, bool queued)
{
    State& s = S();
    if (s.active == hwnd) s.active = nullptr;
    if (s.focus == hwnd) s.focus = nullptr;
    SendActivate(hwnd, WA_INACTIVE, minimised, nullptr, queued);
}

// The early return makes repeated calls harmless: when SDL reports both a restore and a focus gain
// for one window, the program gets a single WM_SETFOCUS.
void Focus(HWND hwnd, bool queued)
{
    State& s = S();
    if (s.focus == hwnd) return;
    s.focus = hwnd;
    if (queued)
        Post(hwnd, WM_SETFOCUS, 0, 0);
    else
        Send(hwnd, WM_SETFOCUS, 0, 0);
}

// Carries rect over to the real window. SDL places and sizes the client area, not the outer frame,
// hence the conversion; and it needs at least 1 by 1 where the client area may be empty.
// Full-screen windows are left alone, as their real size is the display's.
void PlaceSDLWindow(Window& w)
{
    if (!w.sdl || IsFullScreenStyle(w.style)) return;
    LONG cw, ch;
    ClientSize(w, &cw, &ch);
#if KVR_WIN_SDL
    const POINT origin = ClientOrigin(w);
    SDL_SetWindowPosition(w.sdl, origin.x, origin.y);
    SDL_SetWindowSize(w.sdl, std::max<LONG>(1, cw), std::max<LONG>(1, ch));
#endif
}

// The message is the only holder of the drop's handle. Throwing it away without this would keep
// the file list in State::drops for good.
void FreeDropOf(const MSG& m)
{
    if (m.message != WM_DROPFILES) return;
    DragFinish(reinterpret_cast<HDROP>(m.wParam));
}

void PurgeQueue(HWND hwnd)
{
    auto& q = S().queue;
    for (auto it = q.begin(); it != q.end();) {
        if (it->hwnd == hwnd) {
            FreeDropOf(*it);
            it = q.erase(it);
            // The entry at the end may be the one just removed, and whatever is last now need not
            // be a move from the input. Clearing the flag costs at most one extra WM_MOUSEMOVE.
            S().tail_is_input_move = false;
        } else {
            ++it;
        }
    }
}

#if KVR_WIN_SDL
// As in the system we replace, one mouse move waits at a time: a move that finds the one
// before it still unread, with nothing queued after it, takes its place. A reader gets the
// latest position however fast the mouse reports, and the order of everything else stays.
void PostInputMouseMove(HWND hwnd, WPARAM wParam, LPARAM lParam)
{
    State& s = S();
    if (s.tail_is_input_move && !s.queue.empty()) {
        MSG& last = s.queue.back();
        // The flag does not say which window the move was for. A move over another window must not
        // replace it, or the first window would miss its last position.
        if (last.message == WM_MOUSEMOVE && last.hwnd == hwnd) {
            last.wParam = wParam;
            last.lParam = lParam;
            last.time = detail::TickMilliseconds();
            last.pt = s.cursor;
            return;
        }
    }
    Post(hwnd, WM_MOUSEMOVE, wParam, lParam);
    // Must follow Post, which clears the flag for every message it queues.
    s.tail_is_input_move = true;
}

// ------------------------------------------------------------------ events

int VirtualKeyOf(const SDL_Keysym& key)
{
    // The key symbol is used and not the physical position, so the result follows the keyboard
    // layout. Letters and digits have their upper-case ASCII codes as virtual keys.
    const SDL_Keycode k = key.sym;
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + (k - SDLK_F1);
    // SDL numbers the keypad 1 to 9 and puts 0 after them, so 0 has its own case below. Keypad 3
    // gives VK_NUMPAD0 + 1 + 2.
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return VK_NUMPAD0 + 1 + (k - SDLK_KP_1);
    switch (k) {
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_EQUALS:
    case SDLK_PLUS: return VK_OEM_PLUS;
    case SDLK_COMMA: return VK_OEM_COMMA;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    default: return 0;
    }
}

// The left/right variant of a modifier key, 0 for other keys.
int SidedKeyOf(const SDL_Keysym& key)
{
    switch (key.sym) {
    case SDLK_LSHIFT: return VK_LSHIFT;
    case SDLK_RSHIFT: return VK_RSHIFT;
    case SDLK_LCTRL: return VK_LCONTROL;
    case SDLK_RCTRL: return VK_RCONTROL;
    case SDLK_LALT: return VK_LMENU;
    case SDLK_RALT: return VK_RMENU;
    default: return 0;
    }
}

// Several keys share one virtual key, such as the two Enter keys or the left and right Control.
// This bit in lParam lets a program tell them apart.
bool IsExtendedKey(const SDL_Keysym& key)
{
    switch (key.sym) {
    case SDLK_KP_ENTER:
    case SDLK_RCTRL:
    case SDLK_RALT:
    case SDLK_INSERT:
    case SDLK_DELETE:
    case SDLK_HOME:
    case SDLK_END:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_KP_DIVIDE: return true;
    default: return false;
    }
}

// The pressed mark is set only when a key goes from up to down, so auto-repeat does not count, and
// it outlives the release so that a short tap between two polls is still seen. Key 0, which the
// mapping functions return for unknown keys, is ignored here.
void SetKey(int vk, bool down)
{
    if (vk <= 0 || vk > 255) return;
    State& s = S();
    if (down && !s.key_down[vk]) s.key_pressed[vk] = true;
    s.key_down[vk] = down;
}

// Reads the tracked key state, so a button event must go through SetKey first: the message for a
// press then includes its own button and the one for a release does not.
WPARAM MouseFlags()
{
    const State& s = S();
    WPARAM f = 0;
    if (s.key_down[VK_LBUTTON]) f |= MK_LBUTTON;
    if (s.key_down[VK_RBUTTON]) f |= MK_RBUTTON;
    if (s.key_down[VK_MBUTTON]) f |= MK_MBUTTON;
    if (s.key_down[VK_SHIFT]) f |= MK_SHIFT;
    if (s.key_down[VK_CONTROL]) f |= MK_CONTROL;
    return f;
}

// Window pixel position to client coordinates (full-screen windows are scaled).
POINT ToClient(const Window& w, int x, int y)
{
    // In an ordinary window SDL's mouse position already counts from the client area.
    if (!IsFullScreenStyle(w.style) || !w.sdl) return POINT{x, y};
    LONG cw, ch;
    ClientSize(w, &cw, &ch);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w.sdl, &ww, &wh);
    const RECT fit = FitRect(cw, ch, ww, wh);
    const LONG fw = fit.right - fit.left, fh = fit.bottom - fit.top;
    if (fw <= 0 || fh <= 0) return POINT{x, y};
    // Undoes the scaling and centring of FitRect. A 640 by 480 client on a 1920 by 1080 display
    // fills 1440 by 1080 from x 240, so pixel 960 gives (960 - 240) * 640 / 1440 = 320. Positions
    // on the side bars fall outside the client area: pixel 0 gives -106.
    return POINT{static_cast<LONG>((static_cast<long long>(x) - fit.left) * cw / fw),
                 static_cast<LONG>((static_cast<long long>(y) - fit.top) * ch / fh)};
}

// The stored cursor is built from the scaled client position and not from SDL's global one, so
// that GetCursorPos followed by ScreenToClient returns the same point as the mouse message.
void MouseAt(Window& w, int x, int y, POINT* client)
{
    *client = ToClient(w, x, y);
    const POINT origin = ClientOrigin(w);
    S().cursor = POINT{origin.x + client->x, origin.y + client->y};
}

void KeyEvent(const SDL_KeyboardEvent& e)
{
    const bool down = e.type == SDL_KEYDOWN;
    const int vk = VirtualKeyOf(e.keysym);
    if (vk == 0) return;
    // Read before SetKey overwrites it; the repeat bit below reports the state before this event.
    const bool was_down = S().key_down[vk];
    SetKey(vk, down);
    // The general and the sided key are both recorded, so GetAsyncKeyState can answer for VK_SHIFT
    // as well as for VK_LSHIFT. The state changes even if no window is found to receive the
    // message.
    SetKey(SidedKeyOf(e.keysym), down);
    Window* w = FindBySDLId(e.windowID);
    if (!w) w = Find(S().focus);
    if (!w) return;
    // SDL's modifier state may not yet include the Alt key that is just going down, so that press
    // is counted separately.
    const bool alt = (e.keysym.mod & KMOD_ALT) != 0 || (vk == VK_MENU && down);
    // Bits 0 to 15 hold a repeat count of 1 and bits 16 to 23 the low byte of SDL's scancode. The
    // A key, SDL scancode 4, starts as 0x00040001.
    LPARAM lp = 1 | (static_cast<LPARAM>(e.keysym.scancode & 0xFF) << 16);
    if (IsExtendedKey(e.keysym)) lp |= KF_EXTENDED_BIT;
    if (alt) lp |= KF_ALTDOWN_BIT;
    // This bit means that the key was down before the message, so each release has it, as does a
    // repeated press, but a first press does not.
    if (!down || e.repeat || was_down) lp |= KF_REPEAT_BIT;
    if (!down) lp |= KF_UP_BIT;
    // F10 counts as a system key even without Alt, as it does on Windows.
    const bool sys = alt || vk == VK_F10;
    const UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    Post(w->handle, msg, static_cast<WPARAM>(vk), lp);
}

void WindowEvent(const SDL_WindowEvent& e)
{
    Window* w = FindBySDLId(e.windowID);
    if (!w) return;  // not ours, or destroyed: its late events are dropped
    // Everything below is queued and not sent, so no procedure runs while events are read and w
    // stays valid through the whole function.
    const HWND hwnd = w->handle;
    switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESIZED: {
        // A full-screen window keeps its emulated client size whatever the real window does.
        if (IsFullScreenStyle(w->style) || w->minimised || e.data1 <= 0 || e.data2 <= 0) break;
        LONG cw, ch;
        ClientSize(*w, &cw, &ch);
        // SDL reports the client size, so the outer edge moves by the difference: a client width
        // going from 640 to 800 moves the right edge by 160. An event that only confirms a size
        // set by SetWindowPos gives 0, and TellSize then queues nothing.
        w->rect.right += e.data1 - cw;
        w->rect.bottom += e.data2 - ch;
        TellSize(hwnd, true);
        break;
    }
    case SDL_WINDOWEVENT_MOVED: {
        if (IsFullScreenStyle(w->style)) break;
        const POINT origin = ClientOrigin(*w);
        // SDL gives the position of the client area. Moving all four edges by the difference keeps
        // the size and the frame.
        const LONG dx = e.data1 - origin.x, dy = e.data2 - origin.y;
        w->rect.left += dx;
        w->rect.right += dx;
        w->rect.top += dy;
        w->rect.bottom += dy;
        break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
        // ShowWindow sets this flag itself and has then told the program already, so SDL's
        // confirmation must not repeat the messages.
        if (w->minimised) break;
        w->minimised = true;
        // Remembered as told, so that TellSize sees a difference after the restore and reports the
        // old size again.
        w->told_width = 0;
        w->told_height = 0;
        Post(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        Deactivate(hwnd, true, true);
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        // A window that is maximised without having been minimised gets its new size through the
        // size events.
        if (!w->minimised) break;
        w->minimised = false;
        TellSize(hwnd, true);
        Activate(hwnd, true);
        Focus(hwnd, true);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        if (w->minimised) break;
        Activate(hwnd, true);
        Focus(hwnd, true);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        if (S().active == hwnd) Deactivate(hwnd, false, true);
        // Deactivate has already cleared the focus of an active window; this catches one that was
        // given the focus by SetFocus without being active.
        if (S().focus == hwnd) S().focus = nullptr;
        break;
    case SDL_WINDOWEVENT_CLOSE: Post(hwnd, WM_CLOSE, 0, 0); break;
    default: break;
    }
}

void FinishPendingDrop()
{
    State& s = S();
    // Taken out and reset first, so that each way out below leaves no half-finished drop behind.
    PendingDrop pending = std::move(s.pending_drop);
    s.pending_drop = PendingDrop{};
    if (pending.files.empty()) return;
    Window* w = FindBySDLId(pending.window_id);
    if (!w) w = Find(s.focus);
    // Whether the window accepts files is asked only now, at the end of the drop. If it does not,
    // the paths are discarded and no handle is created.
    if (!w || !w->accept_files) return;
    auto drop = std::make_unique<Drop>();
    drop->files = std::move(pending.files);
    const std::uint64_t serial = s.next_drop++;
    // Stored before the message is queued, so the handle is good whenever the message is read. The
    // receiver ends its life with DragFinish.
    s.drops[serial] = std::move(drop);
    Post(w->handle, WM_DROPFILES, static_cast<WPARAM>(MakeHandle(HandleKind::Drop, serial)), 0);
}

#endif  // KVR_WIN_SDL

// Every window is asked to close, as its close box would; with none, the loop ends.
void CloseEveryWindow()
{
    State& s = S();
    bool any = false;
    for (const auto& entry : s.windows) {
        if (entry.second->destroying) continue;
        // Queued and not sent: a procedure that destroyed its window here would change the map
        // during the loop.
        Post(entry.second->handle, WM_CLOSE, 0, 0);
        any = true;
    }
    if (!any) PostQuitMessage(0);
}

void PumpEvents()
{
    // Taken before the display is checked, so a close request also works in a program without one.
    // The exchange clears the flag in the same step, and one request leads to one round of
    // WM_CLOSE.
    if (g_close_requested.exchange(false)) CloseEveryWindow();
    if (!HasDisplay()) return;
#if KVR_WIN_SDL
    SDL_Event e;
    while (SDL_PollEvent(&e)) ProcessSDLEvent(e);
#endif
}

// A null window matches every message, and 0 for both limits means no filter on the message
// number; otherwise both limits are included.
bool Matches(const MSG& m, HWND hwnd, UINT first, UINT last)
{
    if (hwnd && m.hwnd != hwnd) return false;
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// The character for a key press, or 0 if it makes none. Control with a letter gives its control
// code, so Ctrl+C is 3; the punctuation keys follow the US layout.
char CharOf(int vk, bool shift, bool control)
{
    if (vk >= 'A' && vk <= 'Z') {
        if (control) return static_cast<char>(vk - 'A' + 1);
        return static_cast<char>(shift ? vk : vk - 'A' + 'a');
    }
    if (control) return 0;
    if (vk >= '0' && vk <= '9') return static_cast<char>(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return static_cast<char>('0' + vk - VK_NUMPAD0);
    switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 27;
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_MULTIPLY: return '*';
    case VK_DIVIDE: return '/';
    case VK_DECIMAL: return '.';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    default: return 0;
    }
}

}  // namespace

// ==================================================================== display

// The one place where SDL starts for the engine. Its video would otherwise turn SIGINT and
// SIGTERM into an SDL_QUIT event that only a message loop reads, so that a program
// without one (a test, a converter) could not be ended; a program that wants the
// signals installs its own handlers (PostCloseRequest).
bool HasDisplay()
{
    State& s = S();
    // Tried once only. A failure is remembered as 0 along with its reason, so later calls neither
    // retry nor overwrite the message.
    if (s.display < 0) {
#if KVR_WIN_SDL
        // The hint has to come before the video starts, which is when SDL would install its
        // handlers.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        s.display = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : 0;
        if (!s.display) s.display_failure = SDL_GetError();
#else
        s.display = 0;
        s.display_failure = "built without a video layer";
#endif
    }
    return s.display == 1;
}

// Stricter than HasDisplay: SDL's video can run and deliver events under a driver that puts
// nothing before the user.
bool HasScreen()
{
    if (!HasDisplay()) return false;
#if KVR_WIN_SDL
    // SDL falls back to these when nothing else starts; neither shows a window.
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    return name != "dummy" && name != "offscreen";
#else
    return false;
#endif
}

// An empty string means that there is a screen. The build without SDL leaves at the first line,
// since HasDisplay is false there.
std::string DisplayFailure()
{
    if (!HasDisplay()) return S().display_failure;
    if (HasScreen()) return "";
#if KVR_WIN_SDL
    const char* driver = SDL_GetCurrentVideoDriver();
    return std::string("SDL has only its video driver \"") + (driver ? driver : "") + "\", which shows no window";
#else
    return "";
#endif
}

// Only sets the flag. PumpEvents acts on it the next time the program reads messages, keys or the
// cursor position.
void PostCloseRequest() noexcept { g_close_requested.store(true); }

// Looks without clearing, so the request stays in place for PumpEvents.
bool detail::CloseRequestPending() { return g_close_requested.load(); }

void detail::ReturnFocusFromDialog(HWND owner)
{
    Window* w = Find(owner);
    if (!w || w->destroying || !w->visible) return;
#if KVR_WIN_SDL
    // Without a window manager nothing gives the focus back when the dialog goes away,
    // and the picture would stay inactive behind the dialog's last image.
    if (w->sdl) {
        SDL_RaiseWindow(w->sdl);
        SDL_SetWindowInputFocus(w->sdl);
    }
#endif
    // A minimised window becomes active through SDL's restore event instead. The messages below
    // are queued, so the owner's procedure runs from its message loop and not inside this call.
    if (w->minimised) return;
    Activate(owner, true);
    Focus(owner, true);
}

// The largest rectangle with the source's proportions, centred in the destination. Any size of
// zero or less gives an empty rectangle, which callers must check before dividing by its width or
// height.
RECT FitRect(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
{
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return RECT{0, 0, 0, 0};
    long long w = dstWidth;
    // The full width is tried first: 640 by 480 into 1280 by 1024 gives a height of 960 and a top
    // of 32. If the height does not fit, the full height sets the width. The products are taken in
    // 64 bits so that large sizes do not overflow.
    long long h = static_cast<long long>(dstWidth) * srcHeight / srcWidth;
    if (h > dstHeight) {
        h = dstHeight;
        w = static_cast<long long>(dstHeight) * srcWidth / srcHeight;
    }
    const LONG left = static_cast<LONG>((dstWidth - w) / 2);
    const LONG top = static_cast<LONG>((dstHeight - h) / 2);
    return RECT{left, top, left + static_cast<LONG>(w), top + static_cast<LONG>(h)};
}

// The pointer still belongs to the window and ends with DestroyWindow. It is null for an unknown
// handle and for a window without a display.
SDL_Window* GetSDLWindow(HWND window)
{
    Window* w = Find(window);
    return w ? w->sdl : nullptr;
}

HWND WindowFromSDLWindowID(std::uint32_t id)
{
    Window* w = FindBySDLId(id);
    return w ? w->handle : nullptr;
}

void ProcessSDLEvent(const SDL_Event& e)
{
#if KVR_WIN_SDL
    State& s = S();
    // A drop is complete at its end marker, or when anything else arrives first.
    if (s.pending_drop.open && e.type != SDL_DROPFILE && e.type != SDL_DROPCOMPLETE && e.type != SDL_DROPTEXT)
        FinishPendingDrop();
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: KeyEvent(e.key); break;
    case SDL_MOUSEMOTION: {
        // SDL also makes mouse events out of touches; those are left out here and for the buttons.
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        Window* w = FindBySDLId(e.motion.windowID);
        if (!w) break;
        POINT p;
        MouseAt(*w, e.motion.x, e.motion.y, &p);
        PostInputMouseMove(w->handle, MouseFlags(), MAKELPARAM(p.x, p.y));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID) break;
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        int vk = 0;
        UINT msg = 0;
        switch (e.button.button) {
        case SDL_BUTTON_LEFT:
            vk = VK_LBUTTON;
            msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case SDL_BUTTON_RIGHT:
            vk = VK_RBUTTON;
            msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case SDL_BUTTON_MIDDLE:
            vk = VK_MBUTTON;
            msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        default: break;
        }
        if (vk == 0) break;
        // Recorded before the window is looked up, so that a release over no known window does not
        // leave the button held.
        SetKey(vk, down);
        Window* w = FindBySDLId(e.button.windowID);
        if (!w) break;
        POINT p;
        MouseAt(*w, e.button.x, e.button.y, &p);
        Post(w->handle, msg, MouseFlags(), MAKELPARAM(p.x, p.y));
        break;
    }
    case SDL_WINDOWEVENT: WindowEvent(e.window); break;
    case SDL_DROPBEGIN:
        if (s.pending_drop.open) FinishPendingDrop();
        s.pending_drop.open = true;
        s.pending_drop.window_id = e.drop.windowID;
        break;
    case SDL_DROPFILE:
        // Files that arrive without a begin event open a drop themselves, on the window named by
        // the first file.
        if (!s.pending_drop.open) {
            s.pending_drop.open = true;
            s.pending_drop.window_id = e.drop.windowID;
        }
        if (e.drop.file) s.pending_drop.files.emplace_back(e.drop.file);
        break;
    case SDL_DROPCOMPLETE: FinishPendingDrop(); break;
    // A quit from SDL asks the windows first, so that each program can still save or refuse in its
    // WM_CLOSE handler.
    case SDL_QUIT: CloseEveryWindow(); break;
    default: break;
    }
#else
    (void)e;
#endif
}

// ==================================================================== classes

HINSTANCE GetModuleHandleA(LPCSTR moduleName)
{
    // Only the program itself, asked for with null, has a handle; a module name finds nothing.
    if (moduleName) return nullptr;
    return reinterpret_cast<HINSTANCE>(MakeHandle(HandleKind::Instance, 1));
}

HGDIOBJ GetStockObject(int which)
{
    if (which < 0 || which > 16) return nullptr;
    // Shifted by one because object 0 would otherwise get serial 0, which HandleSerial reports as
    // no handle. There is no object behind the number.
    return reinterpret_cast<HGDIOBJ>(MakeHandle(HandleKind::Gdi, static_cast<std::uint64_t>(which) + 1));
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name)
{
    if (name != IDC_ARROW) return nullptr;
    return reinterpret_cast<HCURSOR>(MakeHandle(HandleKind::Cursor, 1));
}

ATOM RegisterClassA(const WNDCLASSA* wc)
{
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || !*wc->lpszClassName) return 0;
    State& s = S();
    const std::string key = detail::Lower(wc->lpszClassName);
    // The key is in lower case, so a name that differs only in case counts as a duplicate and is
    // refused.
    if (s.classes.count(key)) return 0;
    WindowClass c;
    c.info = *wc;
    c.name = wc->lpszClassName;
    // The caller's strings may be gone after the call, so no pointer to them is kept.
    c.info.lpszClassName = nullptr;  // the copy in name holds it
    c.info.lpszMenuName = nullptr;
    c.atom = s.next_atom++;
    const ATOM atom = c.atom;
    s.classes[key] = std::move(c);
    return atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE)
{
    State& s = S();
    const std::string key = detail::Lower(className);
    auto it = s.classes.find(key);
    if (it == s.classes.end()) return FALSE;
    for (auto& entry : s.windows)
        if (entry.second->class_key == key) return FALSE;  // still in use
    s.classes.erase(it);
    return TRUE;
}

// ==================================================================== windows

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE, void* param)
{
    State& s = S();
    // Only top-level windows exist here; a request for a child window fails.
    if (parent) return nullptr;
    auto cls = s.classes.find(detail::Lower(className));
    if (cls == s.classes.end()) return nullptr;

    auto w = std::make_unique<Window>();
    const std::uint64_t serial = s.next_window++;
    w->handle = reinterpret_cast<HWND>(MakeHandle(HandleKind::Window, serial));
    w->class_key = cls->first;
    w->proc = cls->second.info.lpfnWndProc;
    // The window starts hidden whatever the style says; ShowWindow at the end makes it visible and
    // activates it.
    w->style = style & ~WS_VISIBLE;
    w->ex_style = exStyle;
    w->title = windowName ? windowName : "";
    if (x == CW_USEDEFAULT) x = 0, y = 0;
    // A default width replaces the height too and gives a client area of 640 by 480: with a border
    // of 1 the outer width becomes 642.
    if (width == CW_USEDEFAULT) {
        RECT r{0, 0, 640, 480};
        AdjustWindowRect(&r, style, FALSE);
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};

#if KVR_WIN_SDL
    if (HasDisplay()) {
        LONG cw, ch;
        ClientSize(*w, &cw, &ch);
        const POINT origin = ClientOrigin(*w);
        // Created hidden, so that nothing flashes up if the procedure refuses the window in
        // WM_CREATE.
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (IsFullScreenStyle(style))
            flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP;
        else if (style & WS_THICKFRAME)
            flags |= SDL_WINDOW_RESIZABLE;
        w->sdl =
            SDL_CreateWindow(w->title.c_str(), origin.x, origin.y, std::max<LONG>(1, cw), std::max<LONG>(1, ch), flags);
        if (w->sdl) w->sdl_id = SDL_GetWindowID(w->sdl);
    }
#endif

    const HWND hwnd = w->handle;
    // Entered in the table before WM_CREATE, because the procedure may use its handle right away
    // and Send finds the window only there.
    s.windows[serial] = std::move(w);

    if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The procedure may have destroyed its own window during WM_CREATE without returning -1. The
    // later checks cover the same for WM_SIZE and for showing.
    if (!Find(hwnd)) return nullptr;
    // The told size begins at -1, so the program gets a first WM_SIZE even for an empty client
    // area, before the window is shown.
    TellSize(hwnd, false);
    if ((style & WS_VISIBLE) && Find(hwnd)) ShowWindow(hwnd, SW_SHOW);
    return Find(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd)
{
    Window* w = Find(hwnd);
    if (!w || w->destroying) return FALSE;
    // Set before any message goes out: a procedure that calls DestroyWindow again from one of them
    // gets FALSE and the teardown runs once.
    w->destroying = true;
    State& s = S();
    if (s.active == hwnd) {
        // Deactivate is not used here, as it would also clear the focus and the window would then
        // miss its WM_KILLFOCUS below.
        s.active = nullptr;
        SendActivate(hwnd, WA_INACTIVE, false, nullptr, false);
    }
    if (s.focus == hwnd) {
        s.focus = nullptr;
        Send(hwnd, WM_KILLFOCUS, 0, 0);
    }
    Send(hwnd, WM_DESTROY, 0, 0);
    // After WM_DESTROY, so that messages the procedure posted to itself while closing go as well,
    // along with the files of unread drops. A quit request is a flag and stays.
    PurgeQueue(hwnd);
#if KVR_WIN_SDL
    w = Find(hwnd);
    if (w && w->sdl) SDL_DestroyWindow(w->sdl);
#endif
    // Frees the Window; its handle is unknown from here on.
    s.windows.erase(HandleSerial(hwnd, HandleKind::Window));
    return TRUE;
}

// False as soon as destruction begins, though Find still finds the window. SendMessageA,
// PostMessageA and DispatchMessageA rely on this and deliver nothing more to it.
BOOL IsWindow(HWND hwnd)
{
    if (hwnd == DesktopHandle()) return TRUE;
    Window* w = Find(hwnd);
    return w && !w->destroying;
}

BOOL ShowWindow(HWND hwnd, int command)
{
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // The result tells whether the window was visible before, not whether the command worked, so
    // it is read before anything changes.
    const BOOL was_visible = w->visible ? TRUE : FALSE;
    switch (command) {
    case SW_HIDE:
        if (!w->visible) break;
        w->visible = false;
#if KVR_WIN_SDL
        if (w->sdl) SDL_HideWindow(w->sdl);
#endif
        // Sent at once. The focus loss that SDL reports later finds the window no longer active
        // and adds no second message.
        if (S().active == hwnd) Deactivate(hwnd, false, false);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        w->visible = true;
        if (w->minimised) break;
        w->minimised = true;
#if KVR_WIN_SDL
        if (w->sdl) {
            SDL_ShowWindow(w->sdl);
            SDL_MinimizeWindow(w->sdl);
        }
#endif
        w->told_width = 0;
        w->told_height = 0;
        Send(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        // The WM_SIZE procedure may have destroyed the window, hence the new lookup; the showing
        // commands below check again for the same reason.
        if (Find(hwnd)) Deactivate(hwnd, true, false);
        break;
    default: {  // the showing commands
        // Kept before the flag is cleared. TellSize returns early for a minimised window, so the
        // flag must be off before the size is told again.
        const bool restore = w->minimised;
        w->visible = true;
        w->minimised = false;
#if KVR_WIN_SDL
        if (w->sdl) {
            SDL_ShowWindow(w->sdl);
            if (restore) SDL_RestoreWindow(w->sdl);
            SDL_RaiseWindow(w->sdl);
        }
#endif
        if (restore) TellSize(hwnd, false);
        if (Find(hwnd)) Activate(hwnd, false);
        if (Find(hwnd)) Focus(hwnd, false);
        break;
    }
    }
    return was_visible;
}

// No region to repaint is tracked: the call only asks the procedure to erase the background,
// directly and not through the queue.
BOOL UpdateWindow(HWND hwnd)
{
    if (!Find(hwnd)) return FALSE;
    Send(hwnd, WM_ERASEBKGND, 0, 0);
    return TRUE;
}

// Returns the previous holder, so null can mean that nobody had the focus or that the handle is
// unknown. A null window takes the focus away without a message.
HWND SetFocus(HWND hwnd)
{
    HWND old = S().focus;
    if (hwnd && !Find(hwnd)) return nullptr;
    if (!hwnd) {
        S().focus = nullptr;
        return old;
    }
    Focus(hwnd, false);
    return old;
}

HWND GetFocus() { return S().focus; }
HWND GetActiveWindow() { return S().active; }

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int width, int height, UINT flags)
{
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        // Right and bottom move before left and top are overwritten, which keeps the size: a
        // window from 10 to 110 moved to 50 ends at 150.
        r.right += x - r.left;
        r.bottom += y - r.top;
        r.left = x;
        r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + std::max(0, width);
        r.bottom = r.top + std::max(0, height);
    }
    // Stored first, because both calls below read the geometry from the window. WM_SIZE is sent
    // before this function returns, so the procedure can destroy the window, and the show and hide
    // steps look it up again.
    w->rect = r;
    PlaceSDLWindow(*w);
    TellSize(hwnd, false);
    if ((flags & SWP_SHOWWINDOW) && Find(hwnd)) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOW : SW_SHOWNORMAL);
    if ((flags & SWP_HIDEWINDOW) && Find(hwnd)) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL)
{
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Grows a client rectangle to the outer window. Frame is built on this function, so client sizes,
// client origins and mouse positions all follow any change made here.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu)
{
    if (!rect || menu) return FALSE;  // menus are not supported
    // A popup has no caption, and it has a border only together with the sizing style; otherwise
    // the rectangle stays as it is.
    if (style & WS_POPUP) {
        if (style & WS_THICKFRAME) {
            rect->left -= kSizingBorder;
            rect->top -= kSizingBorder;
            rect->right += kSizingBorder;
            rect->bottom += kSizingBorder;
        }
        return TRUE;
    }
    // An overlapped window always has a caption.
    const LONG border = (style & WS_THICKFRAME) ? kSizingBorder : 1;
    rect->left -= border;
    rect->right += border;
    rect->bottom += border;
    // The caption is added at the top only. A client area of 640 by 480 at 0, 0 with a border of 1
    // reaches from -1 to 641 across and from -(1 + kCaptionHeight) to 481 down.
    rect->top -= border + kCaptionHeight;
    return TRUE;
}

HWND GetDesktopWindow() { return DesktopHandle(); }

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    if (!rect) return FALSE;
    if (hwnd == DesktopHandle()) {
        *rect = DesktopRect();
        return TRUE;
    }
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    *rect = w->rect;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    if (!rect) return FALSE;
    if (hwnd == DesktopHandle()) {
        const RECT d = DesktopRect();
        *rect = RECT{0, 0, d.right - d.left, d.bottom - d.top};
        return TRUE;
    }
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    LONG cw, ch;
    ClientSize(*w, &cw, &ch);
    *rect = RECT{0, 0, cw, ch};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point)
{
    if (!point) return FALSE;
    // Desktop coordinates are screen coordinates already, so the point stays unchanged.
    if (hwnd == DesktopHandle()) return TRUE;
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const POINT origin = ClientOrigin(*w);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point)
{
    if (!point) return FALSE;
    if (hwnd == DesktopHandle()) return TRUE;
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    const POINT origin = ClientOrigin(*w);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

LONG_PTR SetWindowLongA(HWND hwnd, int index, LONG_PTR value)
{
    Window* w = Find(hwnd);
    // The user value is the only one that can be set. A result of 0 can mean a failure or an old
    // value of 0.
    if (!w || index != GWL_USERDATA) return 0;
    const LONG_PTR old = w->user_data;
    w->user_data = value;
    return old;
}

LONG_PTR GetWindowLongA(HWND hwnd, int index)
{
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (index == GWL_USERDATA) return w->user_data;
    // The visible bit is added from the current state, as the stored style never contains it.
    if (index == GWL_STYLE) return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
    return 0;
}

int GetWindowTextA(HWND hwnd, char* buffer, int size)
{
    Window* w = Find(hwnd);
    if (!w || !buffer || size <= 0) return 0;
    // One byte is kept for the terminator: a buffer of 4 receives three characters of a longer
    // title, and the result is 3.
    const int n = std::min<int>(size - 1, static_cast<int>(w->title.size()));
    std::memcpy(buffer, w->title.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

// ==================================================================== messages

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove)
{
    if (!msg) return FALSE;
    PumpEvents();
    State& s = S();
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!Matches(*it, hwnd, first, last)) continue;
        *msg = *it;
        if (remove & PM_REMOVE) {
            // Tested before the erase, which makes the iterator invalid. Once the last entry is
            // taken, the new last one may be a move posted by the program, and the input must not
            // overwrite it.
            if (std::next(it) == s.queue.end()) s.tail_is_input_move = false;
            s.queue.erase(it);
        }
        return TRUE;
    }
    // The quit request comes only when no queued message fits the filter. The window filter is not
    // applied to it, but the message range is.
    if (s.quit_posted && (first == 0 && last == 0 ? true : (WM_QUIT >= first && WM_QUIT <= last))) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        // Widened with its sign first, so that a negative exit code survives the trip through
        // wParam.
        msg->wParam = static_cast<WPARAM>(static_cast<std::intptr_t>(s.quit_code));
        msg->time = detail::TickMilliseconds();
        msg->pt = s.cursor;
        if (remove & PM_REMOVE) s.quit_posted = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT first, UINT last)
{
    if (!msg) return -1;
    for (;;) {
        // FALSE for WM_QUIT is what ends the usual message loop.
        if (PeekMessageA(msg, hwnd, first, last, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
#if KVR_WIN_SDL
        if (HasDisplay()) {
            SDL_Event e;
            // The wait is kept short because a close request from a signal handler is no SDL event
            // and does not wake it; the next round finds the request within about 10 milliseconds.
            if (SDL_WaitEventTimeout(&e, 10)) ProcessSDLEvent(e);
            continue;
        }
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

BOOL TranslateMessage(const MSG* msg)
{
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    const State& s = S();
    const int vk = static_cast<int>(msg->wParam & 0xFF);
    // With Alt held, Control is ignored, so the key gives its plain character and no control code.
    const bool control = s.key_down[VK_CONTROL] && !(msg->lParam & KF_ALTDOWN_BIT);
    const char c = CharOf(vk, s.key_down[VK_SHIFT], control);
    if (c == 0) return FALSE;
    // The copy keeps the window, the time, the cursor position and the key details of the press;
    // only the message and the character change.
    MSG m = *msg;
    m.message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    m.wParam = static_cast<WPARAM>(static_cast<unsigned char>(c));
    // The character comes next, before anything queued after the key.
    S().queue.push_front(m);
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (!msg || !msg->hwnd) return 0;
    // The window may have been destroyed between reading the message and dispatching it.
    if (!IsWindow(msg->hwnd)) {
        // A drop nobody will finish.
        if (msg->message == WM_DROPFILES) FreeDropOf(*msg);
        return 0;
    }
    return Send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // A program that passes WM_CLOSE on agrees to close; one that handles it can keep its window.
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SYSKEYDOWN:
        // Alt+F4 is posted as WM_CLOSE, so the window's own procedure still decides what happens.
        if (wParam == static_cast<WPARAM>(VK_F4) && (lParam & KF_ALTDOWN_BIT)) PostMessageA(hwnd, WM_CLOSE, 0, 0);
        return 0;
    default: return 0;
    }
}

// Takes effect once the matching messages in the queue have been read. A second call before that
// replaces the exit code.
void PostQuitMessage(int exitCode)
{
    S().quit_posted = true;
    S().quit_code = exitCode;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A null window is allowed: the message enters the queue for the loop itself to read, and
    // DispatchMessageA passes it to nobody.
    if (hwnd && !IsWindow(hwnd)) return FALSE;
    Post(hwnd, message, wParam, lParam);
    return TRUE;
}

// Calls the procedure directly and returns its result, ahead of anything still waiting in the
// queue.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(hwnd)) return 0;
    return Send(hwnd, message, wParam, lParam);
}

// ==================================================================== input

SHORT GetAsyncKeyState(int vk)
{
    if (vk <= 0 || vk > 255) return 0;
    // Events are taken in first, so a loop that only polls keys and never reads messages still
    // gets fresh input.
    PumpEvents();
    State& s = S();
    SHORT r = 0;
    if (s.key_down[vk]) r = static_cast<SHORT>(0x8000);
    if (s.key_pressed[vk]) r = static_cast<SHORT>(r | 1);
    // Reading uses up the press mark. A key held down gives 0x8001 at first and 0x8000 after that;
    // one tapped between two calls gives 1 once.
    s.key_pressed[vk] = false;
    return r;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point) return FALSE;
    PumpEvents();
    *point = S().cursor;
    return TRUE;
}

int ShowCursor(BOOL show)
{
    State& s = S();
    // Calls have to balance: after two hides the count is -2, and a single show brings it to -1,
    // which still hides the cursor.
    s.cursor_count += show ? 1 : -1;
#if KVR_WIN_SDL
    if (HasDisplay()) SDL_ShowCursor(s.cursor_count >= 0 ? SDL_ENABLE : SDL_DISABLE);
#endif
    return s.cursor_count;
}

// ==================================================================== monitors

// Monitor handles are the display index + 1, as the DirectDraw-style enumeration
// hands them out; without a display, handle 1 is the virtual desktop.
HMONITOR MonitorFromDisplayIndex(int displayIndex)
{
    if (displayIndex < 0) return nullptr;
    // There is at least one monitor in each case, so index 0 gets handle 1 and null is left to
    // mean failure.
    int count = 1;
    if (!S().test_monitors.empty()) count = static_cast<int>(S().test_monitors.size());
#if KVR_WIN_SDL
    else if (HasDisplay())
        count = std::max(1, SDL_GetNumVideoDisplays());
#endif
    if (displayIndex >= count) return nullptr;
    return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(displayIndex) + 1);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info)
{
    // The caller's size field tells which of the two structures was passed; only the larger one
    // has room for the device name filled in below.
    if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) return FALSE;
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(monitor);
    if (value == 0 || value > 64) return FALSE;
    const int index = static_cast<int>(value) - 1;
    RECT bounds{0, 0, kVirtualDesktopWidth, kVirtualDesktopHeight};
    RECT work = bounds;
    const std::vector<RECT>& tests = S().test_monitors;
    if (!tests.empty()) {
        if (index >= static_cast<int>(tests.size())) return FALSE;
        bounds = work = tests[static_cast<size_t>(index)];
    }
#if KVR_WIN_SDL
    else if (HasDisplay() && SDL_GetNumVideoDisplays() > 0) {
        SDL_Rect b, u;
        if (index >= SDL_GetNumVideoDisplays() || SDL_GetDisplayBounds(index, &b) != 0) return FALSE;
        bounds = RECT{b.x, b.y, b.x + b.w, b.y + b.h};
        // The work area is the display without the parts the system reserves, such as a task bar.
        // If SDL cannot tell, it equals the full bounds.
        work = SDL_GetDisplayUsableBounds(index, &u) == 0 ? RECT{u.x, u.y, u.x + u.w, u.y + u.h} : bounds;
    }
#endif
    else if (index != 0) {
        return FALSE;
    }
    info->rcMonitor = bounds;
    info->rcWork = work;
    info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXA)) {
        MONITORINFOEXA* ex = reinterpret_cast<MONITORINFOEXA*>(info);
        // The names count from 1: index 0 becomes \\.\DISPLAY1.
        std::snprintf(ex->szDevice, sizeof ex->szDevice, "\\\\.\\DISPLAY%d", index + 1);
    }
    return TRUE;
}

// An empty list brings back the real displays or the virtual desktop.
void SetMonitorsForTesting(const std::vector<RECT>& monitors) { S().test_monitors = monitors; }

// ==================================================================== drops

void DragAcceptFiles(HWND hwnd, BOOL accept)
{
    Window* w = Find(hwnd);
    if (w) w->accept_files = accept != FALSE;
}

// Index 0xFFFFFFFF asks for the number of files, and a null buffer for the length of one path
// without its terminator, so a caller allocates one byte more. A path that does not fit is cut off
// and still terminated.
UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size)
{
    auto it = S().drops.find(HandleSerial(drop, HandleKind::Drop));
    if (it == S().drops.end() || HandleSerial(drop, HandleKind::Drop) == 0) return 0;
    const std::vector<std::string>& files = it->second->files;
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(files.size());
    if (index >= files.size()) return 0;
    const std::string& f = files[index];
    if (!buffer) return static_cast<UINT>(f.size());
    if (size == 0) return 0;
    const UINT n = std::min<UINT>(size - 1, static_cast<UINT>(f.size()));
    std::memcpy(buffer, f.data(), n);
    buffer[n] = 0;
    return n;
}

void DragFinish(HDROP drop)
{
    const std::uint64_t serial = HandleSerial(drop, HandleKind::Drop);
    // A handle that was already finished finds nothing to erase, so a second call does no harm.
    if (serial) S().drops.erase(serial);
}

}  // namespace win
