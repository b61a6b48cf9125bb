// Helpers of the Windows-style layer tests: a window class whose procedure records
// every message it receives.
#pragma once

#include <string>
#include <vector>

#include "Windows/Windows.h"

namespace wintest {

struct Received {
    win::HWND hwnd;
    win::UINT message;
    win::WPARAM wParam;
    win::LPARAM lParam;
};

std::vector<Received>& Log();
// Messages of one number in the log.
std::vector<Received> Only(win::UINT message);
// Message numbers of the log, in order.
std::vector<win::UINT> Numbers();

// Registers (once) the recording class "WinTestRecorder".
const char* RecorderClass();
// A window of the recorder class; the log is cleared afterwards so a test sees only
// what it causes itself.
win::HWND MakeWindow(win::DWORD style, int width = 200, int height = 100, bool show = false);

// Takes every queued message (not WM_QUIT) and dispatches it.
void DrainQueue();
// Removes a pending quit and every queued message without dispatching.
void ClearQueue();

}  // namespace wintest
