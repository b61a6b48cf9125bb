/*
 * Records what windows receive in one process-wide log and gives tests control of the message
 * queue. The window procedure logs each message before default handling, so the log also holds
 * messages that default handling goes on to send, in order of arrival.
 */
#include "WinSupport.h"

namespace wintest {

std::vector<Received>& Log()
{
    static std::vector<Received> log;
    return log;
}

std::vector<Received> Only(win::UINT message)
{
    std::vector<Received> out;
    for (const Received& r : Log())
        if (r.message == message) out.push_back(r);
    return out;
}

std::vector<win::UINT> Numbers()
{
    std::vector<win::UINT> out;
    for (const Received& r : Log()) out.push_back(r.message);
    return out;
}

namespace {

win::LRESULT RecordingProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    Log().push_back(Received{hwnd, message, wParam, lParam});
    return win::DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

const char* RecorderClass()
{
    // Stays false when registration fails, so the next call tries again.
    static bool registered = false;
    if (!registered) {
        win::WNDCLASSA wc{};
        wc.style = win::CS_HREDRAW | win::CS_VREDRAW;
        wc.lpfnWndProc = RecordingProc;
        wc.hbrBackground = reinterpret_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH));
        wc.lpszClassName = "WinTestRecorder";
        registered = win::RegisterClassA(&wc) != 0;
    }
    return "WinTestRecorder";
}

win::HWND MakeWindow(win::DWORD style, int width, int height, bool show)
{
    win::HWND hwnd = win::CreateWindowExA(0, RecorderClass(), "test", style, 0, 0, width, height, nullptr, nullptr,
                                          win::GetModuleHandleA(nullptr), nullptr);
    if (show && hwnd) win::ShowWindow(hwnd, win::SW_SHOWNORMAL);
    // Creating and showing a window already sends messages to the recorder, so this comes last.
    Log().clear();
    return hwnd;
}

void DrainQueue()
{
    win::MSG msg;
    // Looks before removing, so that WM_QUIT stays queued for the code under test. Without the
    // break the loop would find it again and not end.
    while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_NOREMOVE)) {
        if (msg.message == win::WM_QUIT) break;
        win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE);
        win::DispatchMessageA(&msg);
    }
}

void ClearQueue()
{
    win::MSG msg;
    while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        // The message carries a drop handle that no window will now receive, so it is released
        // here.
        if (msg.message == win::WM_DROPFILES) win::DragFinish(reinterpret_cast<win::HDROP>(msg.wParam));
    }
}

}  // namespace wintest
