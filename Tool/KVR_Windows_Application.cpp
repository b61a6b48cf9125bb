/*
 * Runs the frame of a Windows program: it registers the window class, starts the graphics engine,
 * reads the command line, then alternates between window messages and drawn frames. The
 * constructor publishes the object in g_application before the engine's Init, because the callback
 * passed to Init copies that pointer into the window's user data, where FrameWindowProc finds it
 * again. Display choices are kept in g_app_settings, whose address the engine receives; options,
 * toggles and Alt+Enter just change that structure, and Run calls SetDisplayState before each
 * frame. A deletion requested while Run is active is put off until its loop has ended.
 */
#include "KVR_Windows_Application.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "KVR_Device.h"
#include "KVR_DisplayDevice.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"

// Set by the constructor; DeleteApplication and the destructor clear it just when it still points
// to the object concerned, so a newer application keeps its entry.
KVR_Windows_Application* g_application = nullptr;
KVR_EngineSettings g_app_settings;
const char* g_model_file_name = "brelt.vxo";

namespace {

// The model names taken from command lines; they stay valid for the whole run.
std::deque<std::string>& ModelNames()
{
    // A deque leaves its elements where they are when one is added at the end, so
    // g_model_file_name can point into them. A growing vector could move a short string together
    // with its characters.
    static std::deque<std::string> names;
    return names;
}

bool SameIgnoringCase(const char* a, const char* b)
{
    // Folds A to Z alone, whatever the locale. The loop stops at the end of the shorter string,
    // and the last comparison then rejects a mere prefix: "/full" does not match "/fullx".
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

void PlatformClock(win::LARGE_INTEGER* counter, win::LARGE_INTEGER* frequency)
{
    // Either pointer may be NULL, since GetClockSeconds asks for the counter and the frequency in
    // separate calls.
    if (counter) win::QueryPerformanceCounter(counter);
    if (frequency) win::QueryPerformanceFrequency(frequency);
}

struct Clock {
    KVR_ClockSource source = PlatformClock;
    bool first = true;
    f64 frequency = 1.0;
    std::int64_t start = 0;   // the first reading
    std::int64_t latest = 0;  // the highest reading so far
};

Clock& TheClock()
{
    static Clock clock;
    return clock;
}

}  // namespace

// ==================================================================== clock

float GetClockSeconds()
{
    Clock& c = TheClock();
    win::LARGE_INTEGER counter;
    // A source that leaves the value alone then reads as 0 instead of an undefined number.
    counter.QuadPart = 0;
    c.source(&counter, nullptr);
    if (c.first) {
        win::LARGE_INTEGER frequency;
        frequency.QuadPart = 0;
        c.source(nullptr, &frequency);
        // Keeps the division below defined when the source gives no usable frequency; a tick then
        // counts as one second.
        c.frequency = frequency.QuadPart > 0 ? static_cast<f64>(frequency.QuadPart) : 1.0;
        c.start = c.latest = counter.QuadPart;
        c.first = false;
    } else if (counter.QuadPart > c.latest) {
        // The whole counter, so that no gap between two readings is too long to measure;
        // a reading that goes back never moves the time back.
        c.latest = counter.QuadPart;
    }
    // Seconds from the first reading, formed anew each time from the exact tick count, so
    // the only error is the f32 rounding of the result.
    const u64 ticks = static_cast<u64>(c.latest) - static_cast<u64>(c.start);
    // With a frequency of 10,000,000, a start of 5,000,000 and a latest reading of 30,000,000,
    // ticks is 25,000,000 and the result 2.5.
    return static_cast<f32>(static_cast<f64>(ticks) / c.frequency);
}

void KVR_SetClockSource(KVR_ClockSource source)
{
    // Resetting comes before the source is stored, as it puts the platform source back too. With
    // first true again, the next reading fetches the new source's frequency and becomes its zero
    // point.
    TheClock() = Clock{};
    TheClock().source = source ? source : PlatformClock;
}

std::string KVR_JoinCommandLine(int argc, char** argv)
{
    std::string line;
    // Index 0, the program name, is left out: {"tool", "/full", "a.vxo"} gives "/full a.vxo". No
    // quotes are added, and ParseCommandLine splits at blanks.
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

// ==================================================================== application

KVR_Windows_Application::KVR_Windows_Application(u32* status, const char* name, char* commandLine,
                                                 win::WNDPROC windowProc)
{
    u32 spare = 0;
    if (!status) status = &spare;
    g_application = this;
    // The class must be registered before a window of that name can be created, and
    // OnWindowCreated, passed to Init below, expects a window.
    RegisterWindowClass(name, windowProc);

    KVR_GraphicsEngine* engine = new KVR_GraphicsEngine(name, &g_app_settings);
    // Published before Init, so that WindowProc finds the engine for messages that arrive while
    // Init is still running.
    g_graphics_engine = engine;
    *status = engine->Init(OnWindowCreated, nullptr);
    if (*status != 0) return;

    engine->m_active = true;
    // Has to come before the first SetDisplayState, so that /full and /sw already count for it.
    ParseCommandLine(commandLine);
    if (!g_app_settings.m_display_device[0]) g_app_settings.m_display_device[0] = engine->GetPrimaryDisplayDevice();
    if (!g_app_settings.m_display_device[0]) {
        // Nothing to choose a mode from: fail instead of reaching into a missing adapter.
        ReportError("No primary display device");
        engine->m_active = false;
        *status = 1;
        return;
    }
    g_app_settings.m_display_mode[0] = g_app_settings.m_display_device[0]->FindMode(800, 600, 16);

    *status = static_cast<u32>(engine->SetDisplayState(KVR_DISPLAY_RENDER));
    // A start that fails in a window gets one more try in full screen. After /full the first
    // failure is final.
    if (*status != 0 && !g_app_settings.m_full_screen) {
        g_app_settings.m_full_screen = 1;
        engine->m_active = true;
        *status = static_cast<u32>(engine->SetDisplayState(KVR_DISPLAY_RENDER));
    }
    m_move = Vector3{0.0f, 0.0f, 0.0f};
}

KVR_Windows_Application::~KVR_Windows_Application()
{
    // Nothing may reach the object through the window or the global once it is gone.
    if (g_graphics_engine) {
        // The user data is cleared just when it still leads to this object; a window already
        // linked to another application keeps its link.
        win::HWND window = static_cast<win::HWND>(g_graphics_engine->m_window);
        if (window && win::IsWindow(window) &&
            win::GetWindowLongA(window, win::GWL_USERDATA) == reinterpret_cast<win::LONG_PTR>(this))
            win::SetWindowLongA(window, win::GWL_USERDATA, 0);
    }
    if (g_application == this) g_application = nullptr;
    // DeleteApplication may have posted the quit message already. A second one could stay in the
    // queue and end a later message loop.
    if (!m_quit_posted) win::PostQuitMessage(0);
}

void KVR_Windows_Application::DeleteApplication(KVR_Windows_Application* application)
{
    if (!application) return;
    // Outside the loop the object can go at once, and its destructor posts the quit message.
    // Inside, Run's own stack frame still uses the object.
    if (!application->m_running) {
        delete application;
        return;
    }
    // A repeated request for the same object must not post another quit message.
    if (application->m_delete_pending) return;
    application->m_delete_pending = true;
    win::PostQuitMessage(0);
    application->m_quit_posted = true;
    // Messages still queued (the character of the ESC key, for one) go to the
    // default procedure from now on.
    if (g_graphics_engine) {
        win::HWND window = static_cast<win::HWND>(g_graphics_engine->m_window);
        if (window && win::IsWindow(window) &&
            win::GetWindowLongA(window, win::GWL_USERDATA) == reinterpret_cast<win::LONG_PTR>(application))
            win::SetWindowLongA(window, win::GWL_USERDATA, 0);
    }
    if (g_application == application) g_application = nullptr;
}

i32 KVR_Windows_Application::Run()
{
    m_running = true;
    i32 result = 0;
    for (;;) {
        win::MSG msg;
        // Peeking leaves the message in the queue for GetMessageA, which returns 0 for the quit
        // message and cannot block here because a message is waiting. The continue below empties
        // the queue before the next frame is drawn.
        if (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) {
            if (!win::GetMessageA(&msg, nullptr, 0, 0)) {
                result = 0;
                break;
            }
            win::TranslateMessage(&msg);
            win::DispatchMessageA(&msg);
            continue;
        }
        KVR_GraphicsEngine* engine = g_graphics_engine;
        if (!engine) {
            result = 1;
            break;
        }
        // Called before each frame, so a setting changed by a message or a toggle is followed up
        // here. A failure ends the loop with its code.
        const i32 r = engine->SetDisplayState(KVR_DISPLAY_RENDER);
        if (r != 0) {
            result = r;
            break;
        }
        const f32 t = GetClockSeconds();
        if (engine->Tick(t) == 0) {
            for (i32 head = 0; head < KVR_HEAD_COUNT; ++head)
                if (engine->IsDeviceReady(head)) RenderFrame(head);
        }
        // The requests are good for one pass and are cleared even when Tick kept the frame from
        // being drawn, so they do not pile up.
        m_move = Vector3{0.0f, 0.0f, 0.0f};
        m_rotation = g_matrix34_identity;
    }
    m_running = false;
    // Reached however the loop ended. The application must have been created with new if
    // DeleteApplication is called during Run; the result is a local and outlives the object.
    if (m_delete_pending) delete this;  // nothing of the object is used after this
    return result;
}

win::LRESULT KVR_Windows_Application::WindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                                 win::LPARAM lParam)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    switch (message) {
    // A non-zero answer says the background is done, which keeps the class's black brush from
    // being painted between frames.
    case win::WM_ERASEBKGND: return 1;
    case win::WM_SIZE:
        if (engine) {
            engine->RequestResize(win::LOWORD(static_cast<std::uintptr_t>(lParam)),
                                  win::HIWORD(static_cast<std::uintptr_t>(lParam)), static_cast<u32>(wParam));
            engine->ResetClock();
        }
        break;
    case win::WM_ACTIVATE:
        // The low word is zero when the window is being deactivated, the high word non-zero when
        // it is minimized.
        if (engine) engine->SetActive(win::LOWORD(wParam) != 0, win::HIWORD(wParam) != 0);
        break;
    case win::WM_SETFOCUS:
        if (engine) engine->ResetClock();
        break;
    case win::WM_CLOSE:
        // May delete this object: nothing of it is used below.
        if (g_application) DeleteApplication(g_application);
        break;
    case win::WM_MOUSEMOVE:
        // The DirectX 7 device draws the cursor itself, where the mouse last moved.
        if (engine && engine->m_devices[0])
            engine->m_devices[0]->SetCursorPosition(win::GET_X_LPARAM(lParam), win::GET_Y_LPARAM(lParam));
        break;
    case win::WM_SYSKEYDOWN:
        // WM_SYSKEYDOWN also arrives without Alt when no window has the focus, hence the test of
        // the Alt bit. The flag is just stored; the next SetDisplayState call in Run follows it.
        if (wParam == static_cast<win::WPARAM>(win::VK_RETURN) && (lParam & win::KF_ALTDOWN_BIT))
            g_app_settings.m_full_screen = g_app_settings.m_full_screen ? 0 : 1;
        break;
    default: break;
    }
    return win::DefWindowProcA(window, message, wParam, lParam);
}

void KVR_Windows_Application::OnKeyDown(u16 key)
{
    // Outside Run this destroys the application at once, so the caller must not use the object
    // afterwards.
    if (key == win::VK_ESCAPE && g_application) DeleteApplication(g_application);
}

win::ATOM KVR_Windows_Application::RegisterWindowClass(const char* name, win::WNDPROC windowProc)
{
    win::WNDCLASSA wc{};
    wc.style = win::CS_HREDRAW | win::CS_VREDRAW;
    wc.lpfnWndProc = windowProc ? windowProc : FrameWindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 4;
    wc.hInstance = win::GetModuleHandleA(nullptr);
    wc.hIcon = nullptr;
    wc.hCursor = win::LoadCursorA(nullptr, win::IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = name;
    return win::RegisterClassA(&wc);
}

void KVR_Windows_Application::OnWindowCreated(KVR_GraphicsEngine* engine, KVR_Device*)
{
    if (!engine) return;
    win::HWND window = engine->GetWindow();
    if (!window) return;
    win::SetWindowLongA(window, win::GWL_USERDATA, reinterpret_cast<win::LONG_PTR>(g_application));
    win::DragAcceptFiles(window, win::TRUE);
}

win::LRESULT KVR_Windows_Application::FrameWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                                      win::LPARAM lParam)
{
    auto* application = reinterpret_cast<KVR_Windows_Application*>(win::GetWindowLongA(window, win::GWL_USERDATA));
    // No application is linked before OnWindowCreated has run or after a deletion; such messages
    // get the default handling.
    if (!application) return win::DefWindowProcA(window, message, wParam, lParam);
    return application->WindowProc(window, message, wParam, lParam);
}

void KVR_Windows_Application::ParseCommandLine(char* commandLine)
{
    if (!commandLine) return;
    char* p = commandLine;
    for (;;) {
        while (*p == ' ') ++p;
        if (!*p) break;
        char* token = p;
        while (*p && *p != ' ') ++p;
        // Writes a terminator over the blank, so the buffer must be writable. In "/full a.vxo" the
        // first token becomes "/full" and p moves on to the "a"; at the end of the line p stays on
        // the terminator and the loop ends.
        if (*p) *p++ = 0;

        if (SameIgnoringCase(token, "/d3dsw")) {
            // accepted without effect
        } else if (SameIgnoringCase(token, "/full")) {
            g_app_settings.m_full_screen = 1;
        } else if (SameIgnoringCase(token, "/sw")) {
            g_app_settings.m_device_type = KVR_DEVICE_SOFTWARE;
        } else if (SameIgnoringCase(token, "/nomrm")) {
            // The one option that goes to the engine instead of the settings, so it has an effect
            // only once the engine object exists.
            if (g_graphics_engine) g_graphics_engine->SetMRMEnabled(false);
        } else if (token[0] != '/') {
            // Copied, because the name must outlast the caller's buffer. With several names the
            // last one wins; an unknown word starting with a slash is ignored.
            ModelNames().emplace_back(token);
            g_model_file_name = ModelNames().back().c_str();
        }
    }
}

void KVR_Windows_Application::ToggleSecondDisplay()
{
    // Device and mode are set and cleared as a pair. Without a second display both stay NULL, and
    // the next call looks for one again.
    if (!g_app_settings.m_display_device[1]) {
        KVR_DisplayDevice* second = g_graphics_engine ? g_graphics_engine->GetSecondaryDisplayDevice() : nullptr;
        g_app_settings.m_display_device[1] = second;
        g_app_settings.m_display_mode[1] = second ? second->FindMode(640, 480, 16) : nullptr;
    } else {
        g_app_settings.m_display_device[1] = nullptr;
        g_app_settings.m_display_mode[1] = nullptr;
    }
}

void KVR_Windows_Application::ToggleDeviceType()
{
    // Any type other than software switches to software, so two calls lead back to the start only
    // from one of the two types named here.
    g_app_settings.m_device_type =
        g_app_settings.m_device_type == KVR_DEVICE_SOFTWARE ? KVR_DEVICE_DIRECTX7 : KVR_DEVICE_SOFTWARE;
}
