// Named mutexes with timed waits, process-local, with the calling conventions of the
// Windows kernel objects the engine was written against.
#pragma once

#include <cstdint>

namespace win {

typedef void* HANDLE;
typedef int BOOL;
typedef std::uint32_t DWORD;
typedef const char* LPCSTR;
typedef struct SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// Creates the mutex called name, or opens it when it exists already (then
// initialOwner is ignored). A NULL name makes an unnamed mutex. Every call returns
// a new handle; handles of one name refer to the same mutex. Names are compared
// exactly. Returns NULL on failure.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    return CreateMutexA(attributes, initialOwner, name);
}

// True when the last CreateMutex of the calling thread opened an existing mutex.
bool MutexExisted();

// Waits up to milliseconds (INFINITE: without limit) for ownership. The owner may
// take the mutex again; it stays owned until released as often as it was taken.
// Returns WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_ABANDONED (ownership taken over from a
// thread that ended while owning it) or WAIT_FAILED (not a mutex handle).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Gives up one level of ownership; fails (returns 0) when the calling thread does
// not own the mutex or the handle is not valid.
BOOL ReleaseMutex(HANDLE handle);

// Closes a handle; the mutex and its name go when its last handle is closed.
// Returns 0 for a handle that is not open.
BOOL CloseHandle(HANDLE handle);

}  // namespace win
