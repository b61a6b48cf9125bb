// Windows-style services of the engine on Linux: window classes and windows, the
// message queue, keyboard and mouse input, the cursor, the performance counter,
// modules bound by name, file drops, the common dialogs and text output on surfaces.
// The names, values and calling conventions are those the engine code was written
// against; the implementation stands on SDL2 (windows, events, displays), GTK3
// (dialogs), FreeType with fontconfig (text).
//
// Conventions of this port:
// - Handles (HWND, HDC, HDROP, HMODULE, ...) are opaque and pointer-sized; a handle
//   is never reused, so a stale one is recognised as invalid.
// - Messages that Windows sends from inside window calls (WM_SIZE, WM_ACTIVATE,
//   WM_SETFOCUS from CreateWindowExA, ShowWindow, SetFocus, SetWindowPos and
//   DestroyWindow) reach the window procedure synchronously, before the call returns.
//   Events from the window system are queued as messages; a size or activation event
//   that repeats what the window procedure was told already yields no message, and
//   events or queued messages of a window that no longer exists are dropped.
// - A window of style WS_POPUP stands for a full-screen display: it is shown as a
//   borderless window covering the desktop, while its client area keeps the size it
//   was given (the emulated mode). Its picture and mouse positions are scaled to fit
//   the real window with the aspect kept (FitRect).
// - Without a display (no SDL video) windows still exist with all their state; they
//   simply have no SDL window and receive no events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Windows/WinMutex.h"

struct SDL_Window;
union SDL_Event;

namespace win {

// ---------------------------------------------------------------------------
// Scalar and handle types
// ---------------------------------------------------------------------------
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t UINT;
typedef std::int32_t LONG;
typedef std::int16_t SHORT;
typedef std::uint16_t ATOM;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t WPARAM;  // pointer-sized, as on 64-bit Windows
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef std::uint32_t COLORREF;  // 0x00BBGGRR
typedef char* LPSTR;

struct WindowTag;
struct InstanceTag;
struct ModuleTag;
struct DCTag;
struct DropTag;
struct MonitorTag;
struct GdiObjectTag;
struct CursorTag;
struct IconTag;
struct MenuTag;
typedef WindowTag* HWND;
typedef InstanceTag* HINSTANCE;
typedef ModuleTag* HMODULE;
typedef DCTag* HDC;
typedef DropTag* HDROP;
typedef MonitorTag* HMONITOR;
typedef GdiObjectTag* HGDIOBJ;
typedef GdiObjectTag* HBRUSH;
typedef CursorTag* HCURSOR;
typedef IconTag* HICON;
typedef MenuTag* HMENU;
typedef void (*FARPROC)();

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

// Right and bottom are exclusive.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    std::int64_t QuadPart;
};

inline constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(int low, int high)
{
    return static_cast<LPARAM>(
        static_cast<DWORD>((static_cast<DWORD>(low) & 0xFFFF) | ((static_cast<DWORD>(high) & 0xFFFF) << 16)));
}
inline constexpr WPARAM MAKEWPARAM(int low, int high)
{
    return static_cast<WPARAM>(static_cast<DWORD>(MAKELPARAM(low, high)));
}
// Signed client coordinates of mouse messages.
inline constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lp))); }
inline constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lp))); }

inline BOOL OffsetRect(RECT* rect, int dx, int dy)
{
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

inline constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_USER = 0x0400;

// WM_SIZE wParam.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_ACTIVATE: low word of wParam; the high word is non-zero when minimised.
inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;
inline constexpr WORD WA_CLICKACTIVE = 2;

// Mouse message wParam flags.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;

// Key message lParam bits: repeat count in bits 0-15, scan code in bits 16-23.
inline constexpr LPARAM KF_EXTENDED_BIT = LPARAM(1) << 24;
inline constexpr LPARAM KF_ALTDOWN_BIT = LPARAM(1) << 29;  // Alt held
inline constexpr LPARAM KF_REPEAT_BIT = LPARAM(1) << 30;   // key was down before
inline constexpr LPARAM KF_UP_BIT = LPARAM(1) << 31;       // key is being released

// Virtual-key codes. Letters and digits are their upper-case ASCII codes.
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;  // Alt
inline constexpr int VK_PAUSE = 0x13;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_PRIOR = 0x21;  // page up
inline constexpr int VK_NEXT = 0x22;   // page down
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_NUMPAD0 = 0x60;  // .. VK_NUMPAD9 = 0x69
inline constexpr int VK_MULTIPLY = 0x6A;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_DECIMAL = 0x6E;
inline constexpr int VK_DIVIDE = 0x6F;
inline constexpr int VK_F1 = 0x70;  // .. VK_F12 = 0x7B
inline constexpr int VK_F2 = 0x71;
inline constexpr int VK_F3 = 0x72;
inline constexpr int VK_F4 = 0x73;
inline constexpr int VK_F5 = 0x74;
inline constexpr int VK_F6 = 0x75;
inline constexpr int VK_F7 = 0x76;
inline constexpr int VK_F8 = 0x77;
inline constexpr int VK_F9 = 0x78;
inline constexpr int VK_F10 = 0x79;
inline constexpr int VK_F11 = 0x7A;
inline constexpr int VK_F12 = 0x7B;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;
inline constexpr int VK_OEM_PLUS = 0xBB;
inline constexpr int VK_OEM_COMMA = 0xBC;
inline constexpr int VK_OEM_MINUS = 0xBD;
inline constexpr int VK_OEM_PERIOD = 0xBE;

// ---------------------------------------------------------------------------
// Window classes and windows
// ---------------------------------------------------------------------------
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Frame of a window with a sizing border and a caption, as AdjustWindowRect adds it.
inline constexpr LONG kSizingBorder = 4;
inline constexpr LONG kCaptionHeight = 24;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

inline constexpr int GWL_USERDATA = -21;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_STYLE = -16;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// insertAfter of SetWindowPos: above every window that is not topmost. Accepted; our
// windows keep no z-order.
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

inline constexpr int BLACK_BRUSH = 4;
inline constexpr int WHITE_BRUSH = 0;
// Resource identifiers of the stock cursors (for LoadCursorA).
inline const char* const IDC_ARROW = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(32512));

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// The program's own module instance.
HINSTANCE GetModuleHandleA(LPCSTR moduleName);
HGDIOBJ GetStockObject(int which);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

// Returns 0 when the class exists already or the description is incomplete (no
// procedure, no name). Class names are compared without regard to case.
ATOM RegisterClassA(const WNDCLASSA* wc);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Creates a top-level window (parents are not supported: parent must be NULL).
// x, y, width and height give the window rectangle (frame included); CW_USEDEFAULT
// places it at 0, 0 or sizes it 640 x 480 plus the frame. Sends WM_CREATE and
// WM_SIZE; with WS_VISIBLE also what ShowWindow (SW_SHOW) sends. NULL when the class
// is not registered or WM_CREATE answered -1.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Sends WM_ACTIVATE (WA_INACTIVE) when the window is active, then WM_DESTROY;
// afterwards the handle is invalid and the window's queued messages are gone.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Showing a hidden window activates it and gives it the focus (WM_ACTIVATE, then
// WM_SETFOCUS); SW_MINIMIZE sends WM_SIZE (SIZE_MINIMIZED, 0, 0) and WM_ACTIVATE
// (WA_INACTIVE, minimised); SW_RESTORE undoes that. Returns whether the window was
// visible before.
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
// Gives the keyboard focus; sends WM_SETFOCUS when the focus changes. Returns the
// window that had the focus.
HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetActiveWindow();
// Position and size of the window rectangle; WM_SIZE is sent when the client size
// changes. insertAfter is accepted and ignored.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Grows a client rectangle to the window rectangle of the style (no menu supported).
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
// The desktop: its rectangle is the primary display's (1024 x 768 without a display).
HWND GetDesktopWindow();
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
// GWL_USERDATA holds a pointer-sized value; GWL_STYLE reads the style.
LONG_PTR SetWindowLongA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongA(HWND window, int index);
inline LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    return SetWindowLongA(window, index, value);
}
inline LONG_PTR GetWindowLongPtrA(HWND window, int index) { return GetWindowLongA(window, index); }
int GetWindowTextA(HWND window, char* buffer, int size);

// ---------------------------------------------------------------------------
// Message queue
// ---------------------------------------------------------------------------
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// window NULL matches every message; a first/last of 0/0 matches every number.
// Window-system events are taken in first. WM_QUIT comes when no other message
// matches.
BOOL PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// Waits for a message; returns 0 for WM_QUIT, else non-zero.
BOOL GetMessageA(MSG* msg, HWND window, UINT first, UINT last);
// Posts WM_CHAR (WM_SYSCHAR) for a key-down of a key that types a character.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window; nothing for a destroyed window or a
// message without window.
LRESULT DispatchMessageA(const MSG* msg);
// Default handling: WM_CLOSE destroys the window, WM_ERASEBKGND answers 1,
// Alt+F4 (WM_SYSKEYDOWN) posts WM_CLOSE; everything else answers 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT with the exit code is delivered once the queue holds nothing else.
void PostQuitMessage(int exitCode);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once; 0 for an invalid window.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------------------
// Keyboard, mouse and cursor
// ---------------------------------------------------------------------------
// Bit 15 set while the key is down (as far as the events taken in so far tell);
// bit 0 set when it was pressed since the previous call for that key.
SHORT GetAsyncKeyState(int virtualKey);
// Last known mouse position in screen coordinates.
BOOL GetCursorPos(POINT* point);
// Raises (show) or lowers the display counter and returns the new count; the system
// cursor is visible while the count is not negative. Starts at 0.
int ShowCursor(BOOL show);

// ---------------------------------------------------------------------------
// High-resolution counter
// ---------------------------------------------------------------------------
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Suspends the calling thread.
void Sleep(DWORD milliseconds);

// ---------------------------------------------------------------------------
// Modules bound by name
// ---------------------------------------------------------------------------
// The modules are a table of our own: a layer registers a module name with its entry
// points, and LoadLibraryA / GetProcAddress look them up. Tests unregister or replace
// modules to simulate missing ones. Module names are compared without regard to case,
// and a ".dll" suffix is ignored ("ddraw.dll" finds "DDRAW").
struct ModuleEntry {
    const char* name;
    FARPROC address;
};
// Replaces a module of the same name (handles loaded before keep answering from
// the table they were loaded with).
void RegisterModule(const char* name, const std::vector<ModuleEntry>& entries);
// Returns false when no such module was registered.
bool UnregisterModule(const char* name);
bool IsModuleRegistered(const char* name);

// NULL when the module is not registered. Every successful call takes one reference.
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// ---------------------------------------------------------------------------
// Monitors
// ---------------------------------------------------------------------------
inline constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
inline constexpr int CCHDEVICENAME = 32;

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};

struct MONITORINFOEXA {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    char szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFOEXA) == 72, "monitor record size");

// The monitor of display index (0 is the primary display); NULL when there is no
// such display.
HMONITOR MonitorFromDisplayIndex(int displayIndex);
// Fills the record (cbSize must be the size of MONITORINFO or MONITORINFOEXA); fails
// for an unknown handle, leaving the record untouched.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);
// Replaces the monitors (tests): the first is the primary one; an empty list returns
// to the real displays. The desktop window follows the first.
void SetMonitorsForTesting(const std::vector<RECT>& monitors);

// ---------------------------------------------------------------------------
// File drops
// ---------------------------------------------------------------------------
// A window that accepts files receives one WM_DROPFILES (wParam: the HDROP) for each
// drop of one or more files.
void DragAcceptFiles(HWND window, BOOL accept);
// index 0xFFFFFFFF: the number of files. Otherwise the length of file index (without
// terminator) when buffer is NULL, else the characters copied (at most size - 1,
// terminated). 0 for an invalid drop or index.
UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size);
// Frees the drop; its handle becomes invalid.
void DragFinish(HDROP drop);

// ---------------------------------------------------------------------------
// Common dialogs and the current directory
// ---------------------------------------------------------------------------
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_LONGNAMES = 0x00200000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;

inline constexpr DWORD CC_RGBINIT = 0x00000001;
inline constexpr DWORD CC_FULLOPEN = 0x00000002;
inline constexpr DWORD CC_ANYCOLOR = 0x00000100;

// Results of CommDlgExtendedError.
inline constexpr DWORD CDERR_NOERROR = 0;
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of description and pattern(s), each 0-terminated, 0 at the end
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based; 0 takes the first
    LPSTR lpstrFile;     // in: initial file name; out: the chosen path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;  // out (optional): the name without folder
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;     // out: offset of the name in lpstrFile
    WORD nFileExtension;  // out: offset of the extension (0 when none)
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
};

struct CHOOSECOLORA {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;      // in with CC_RGBINIT: the initial colour; out: the choice
    COLORREF* lpCustColors;  // 16 custom colours, kept across calls by the caller
    DWORD Flags;
    LPARAM lCustData;
};

// What a file dialog is asked for, already decoded from OPENFILENAMEA.
struct FileDialogRequest {
    bool save = false;
    HWND owner = nullptr;
    std::string title;
    // (description, patterns separated by ';')
    std::vector<std::pair<std::string, std::string>> filters;
    int filter_index = 0;   // 0-based
    std::string folder;     // absolute initial folder ("" for the current one)
    std::string file_name;  // initial file name
    std::string default_extension;
    DWORD flags = 0;
};

// The user's side of the dialogs. The native one shows GTK3 choosers; tests install
// a scripted one.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // True with the chosen path (absolute, or relative to the current directory);
    // false for cancel.
    virtual bool ChooseFile(const FileDialogRequest& request, std::string& path) = 0;
    // True with the chosen colour; custom holds the 16 custom colours and may be
    // changed. false for cancel.
    virtual bool ChooseColour(HWND owner, COLORREF initial, COLORREF custom[16], DWORD flags, COLORREF& chosen) = 0;
};

// Installs a provider (not owned) and returns the previous one; NULL restores the
// native provider.
DialogProvider* SetDialogProvider(DialogProvider* provider);
DialogProvider* GetNativeDialogProvider();

// The path goes into lpstrFile with nFileOffset and nFileExtension; the default
// extension is added to a name without extension; OFN_FILEMUSTEXIST and
// OFN_PATHMUSTEXIST are checked (a choice that fails them counts as cancel). FALSE on
// cancel or error (then see CommDlgExtendedError).
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);
BOOL ChooseColorA(CHOOSECOLORA* cc);
DWORD CommDlgExtendedError();

// Length copied (without terminator), or the size needed (with terminator) when the
// buffer is too small; 0 on failure.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);

// ---------------------------------------------------------------------------
// Text output on surfaces (device contexts)
// ---------------------------------------------------------------------------
// The pixels a device context draws into. For 8 bits per pixel, palette points to 256
// RGB triples and colours map to the nearest entry; otherwise the masks describe the
// pixel (16, 24 or 32 bits, little-endian).
struct DCTarget {
    void* bits = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;  // bytes from one row to the next
    int bits_per_pixel = 0;
    std::uint32_t red_mask = 0;
    std::uint32_t green_mask = 0;
    std::uint32_t blue_mask = 0;
    const std::uint8_t (*palette)[3] = nullptr;
};

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// A device context over the target's pixels (not copied, not owned): text colour
// black, background colour white, background mode OPAQUE. NULL for an unusable target.
HDC CreateSurfaceDC(const DCTarget& target);
BOOL DeleteSurfaceDC(HDC dc);
// Return the previous value (CLR_INVALID for an invalid DC).
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);  // 0 for an invalid DC
// Draws length characters with their top-left corner at (x, y), clipped to the
// target, in a monospace system font without antialiasing; in OPAQUE mode each
// character cell is filled with the background colour first.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
// Size of the text's cells; a width past the LONG range is given as the widest LONG.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size);

// ---------------------------------------------------------------------------
// Helpers of this port for the other platform layers and the tests
// ---------------------------------------------------------------------------
// The SDL window of a window; NULL for an invalid window or without a display.
SDL_Window* GetSDLWindow(HWND window);
// The window of an SDL window id; NULL when it is none of ours (or destroyed).
HWND WindowFromSDLWindowID(std::uint32_t id);
// Whether SDL video is available (tried once, on first use). This is the only place
// where SDL starts; it leaves the process's signal handling as it was.
bool HasDisplay();
// Whether windows appear on a screen: SDL video runs with a driver other than "dummy"
// and "offscreen" (which SDL takes when no display can be reached).
bool HasScreen();
// Why HasScreen is false; empty when it is true.
std::string DisplayFailure();
// Asks every window to close at the next look at the message queue (PeekMessage,
// GetMessage), as its close box would; with no window, WM_QUIT is posted instead. Safe
// to call from a signal handler: programs that end on SIGINT or SIGTERM install a
// handler that calls it.
void PostCloseRequest() noexcept;
// Where a picture of srcWidth x srcHeight is shown in an area of dstWidth x
// dstHeight: scaled to fit with the aspect kept, centred.
RECT FitRect(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
// Turns one SDL event into queued messages (what PeekMessageA does with every event
// it takes in). Exposed so that tests can feed events.
void ProcessSDLEvent(const SDL_Event& event);

}  // namespace win
