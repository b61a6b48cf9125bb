// Modules bound by name, the performance counter and the current directory.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Windows/WinInternal.h"
#include "Windows/Windows.h"

namespace win {

using detail::HandleKind;
using detail::HandleSerial;
using detail::MakeHandle;

namespace {

// Not changed once registered. Loaded modules share ownership of it, so their lookups keep working
// after the name is unregistered or registered anew.
struct ModuleTable {
    std::string name;
    std::vector<std::pair<std::string, FARPROC>> entries;
};

struct LoadedModule {
    std::shared_ptr<const ModuleTable> table;
    int references = 0;
};

struct Modules {
    std::map<std::string, std::shared_ptr<const ModuleTable>> registered;  // by key
    std::map<std::uint64_t, LoadedModule> loaded;                          // by handle serial
    // Holds the newest serial loaded for a key. Each serial in it is also present in loaded;
    // FreeLibrary removes both together.
    std::map<std::string, std::uint64_t> loaded_by_key;
    // Starts at 1 because HandleSerial returns 0 for a handle that does not fit.
    std::uint64_t next = 1;
};

Modules& M()
{
    static Modules modules;
    return modules;
}

// "Sound.DLL" and "sound" both give "sound". The suffix goes only when something stands before it,
// so ".dll" alone stays as it is.
std::string ModuleKey(const char* name)
{
    std::string key = detail::Lower(name);
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
    return key;
}

}  // namespace

void RegisterModule(const char* name, const std::vector<ModuleEntry>& entries)
{
    if (!name || !*name) return;
    auto table = std::make_shared<ModuleTable>();
    table->name = name;
    for (const ModuleEntry& e : entries)
        if (e.name) table->entries.emplace_back(e.name, e.address);
    // Replaces an earlier table of the same key as a whole; entries are not merged, and handles
    // already loaded keep the old table.
    M().registered[ModuleKey(name)] = std::move(table);
}

bool UnregisterModule(const char* name) { return M().registered.erase(ModuleKey(name)) != 0; }

bool IsModuleRegistered(const char* name) { return name && M().registered.count(ModuleKey(name)) != 0; }

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name) return nullptr;
    Modules& m = M();
    const std::string key = ModuleKey(name);
    auto reg = m.registered.find(key);
    // Registration is checked first, so an unregistered name cannot be loaded again even while an
    // older handle to it is still open.
    if (reg == m.registered.end()) return nullptr;
    // A module loaded again while loaded gets the same handle, unless it was
    // registered anew in between.
    auto it = m.loaded_by_key.find(key);
    if (it != m.loaded_by_key.end()) {
        LoadedModule& lm = m.loaded[it->second];
        // Compares the identity of the tables, not their contents: registering identical entries
        // again still leads to a new handle.
        if (lm.table == reg->second) {
            ++lm.references;
            return reinterpret_cast<HMODULE>(MakeHandle(HandleKind::Module, it->second));
        }
    }
    const std::uint64_t serial = m.next++;
    m.loaded[serial] = LoadedModule{reg->second, 1};
    // After a new registration the key moves on, say from serial 1 to serial 2, while handle 1
    // stays valid until its own references are freed.
    m.loaded_by_key[key] = serial;
    return reinterpret_cast<HMODULE>(MakeHandle(HandleKind::Module, serial));
}

// Names must match exactly, including case, and the first of several equal entries wins.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    const std::uint64_t serial = HandleSerial(module, HandleKind::Module);
    auto it = M().loaded.find(serial);
    if (serial == 0 || it == M().loaded.end() || !procName) return nullptr;
    for (const auto& e : it->second.table->entries)
        if (e.first == procName) return e.second;
    return nullptr;
}

BOOL FreeLibrary(HMODULE module)
{
    Modules& m = M();
    const std::uint64_t serial = HandleSerial(module, HandleKind::Module);
    auto it = m.loaded.find(serial);
    if (serial == 0 || it == m.loaded.end()) return FALSE;
    if (--it->second.references == 0) {
        // Searched by serial and not by key, so that freeing the old handle of a module registered
        // anew leaves the newer handle's key in place. In that case nothing matches and only the
        // loaded entry goes.
        for (auto k = m.loaded_by_key.begin(); k != m.loaded_by_key.end(); ++k)
            if (k->second == serial) {
                m.loaded_by_key.erase(k);
                break;
            }
        m.loaded.erase(it);
    }
    return TRUE;
}

// ==================================================================== counter

// 10 MHz, so that the low 32 bits of two readings a few minutes apart still give
// their true difference.
namespace {
// The low 32 bits wrap after 4294967296 / 10000000, about 429 seconds.
constexpr std::int64_t kCounterFrequency = 10000000;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count) return FALSE;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Dividing nanoseconds by 100 gives the 10 MHz unit, so 1 ms is 10000 counts. The divisor and
    // kCounterFrequency have to change together.
    count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) return FALSE;
    frequency->QuadPart = kCounterFrequency;
    return TRUE;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// ==================================================================== directory

DWORD GetCurrentDirectoryA(DWORD size, char* buffer)
{
    std::vector<char> path(PATH_MAX + 1);
    if (!getcwd(path.data(), path.size())) return 0;
    const size_t length = std::strlen(path.data());
    // The needed size includes the terminator, the length returned on success does not. For
    // "/home" a size of 5 returns 6 and writes nothing, while a size of 6 returns 5.
    if (!buffer || size < length + 1) return static_cast<DWORD>(length + 1);
    std::memcpy(buffer, path.data(), length + 1);
    return static_cast<DWORD>(length);
}

// Changes the directory of the whole process, so relative paths in all its threads are affected.
// The path reaches chdir as given.
BOOL SetCurrentDirectoryA(LPCSTR path)
{
    if (!path || !*path) return FALSE;
    return chdir(path) == 0 ? TRUE : FALSE;
}

}  // namespace win
