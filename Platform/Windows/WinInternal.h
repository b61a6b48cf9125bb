// Shared between the source files of the Windows-style layer; not for other code.
#pragma once

#include <cstdint>
#include <string>

#include "Windows/Windows.h"

namespace win::detail {

// Handle values: a kind in bits 40 and up, a serial number above bit 4. Serials are
// never reused, so a stale handle stays invalid.
enum class HandleKind : std::uintptr_t {
    Window = 1,
    Drop = 2,
    Module = 4,
    DC = 5,
    Instance = 6,
    Gdi = 7,
    Cursor = 8,
};

std::uintptr_t MakeHandle(HandleKind kind, std::uint64_t serial);
// The serial number of a handle of that kind, or 0.
std::uint64_t HandleSerial(const void* handle, HandleKind kind);

// Lower-case copy (ASCII).
std::string Lower(const char* text);

// Milliseconds since the layer was first used (message times).
DWORD TickMilliseconds();

// Whether PostCloseRequest was called and the message queue has not yet seen it; modal
// dialogs end on it, so that the loop can close the windows.
bool CloseRequestPending();

// After a modal dialog of owner has closed: the owner's window is raised and takes the
// keyboard focus and the activation back, as Windows does for the owner of a dialog.
void ReturnFocusFromDialog(HWND owner);

}  // namespace win::detail
