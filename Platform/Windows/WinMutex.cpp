/*
 * Implements recursive, thread-owned mutexes on top of standard C++ locks, reached through numeric
 * handles. A registry maps handles and names to shared mutex objects; a call resolves its handle
 * under the registry lock, drops that lock, and only then takes the lock of the mutex itself, so
 * the two are not held together. Each thread also keeps weak references to the mutexes it has
 * taken, which lets its exit hand on whatever it still owns. A release must come from the owning
 * thread, once for each time it took the mutex.
 */
#include "Windows/WinMutex.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace win {
namespace {

struct KernelMutex {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id owner;  // default id: nobody owns it
    // Depth of ownership: a second successful wait by the owner makes it 2, and other threads get
    // in only when it is back at 0.
    unsigned count = 0;
    bool abandoned = false;
    std::string name;
    bool named = false;
    unsigned handles = 0;  // open handles, guarded by the registry lock
};

struct Registry {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<KernelMutex>> handles;
    std::map<std::string, std::shared_ptr<KernelMutex>> names;
    std::uintptr_t next_handle = 0x1000;
};

// Never destroyed, so threads ending during process exit still find it.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// The returned shared_ptr keeps the mutex alive after the registry lock is dropped, so closing its
// last handle elsewhere cannot destroy it under a waiting thread.
std::shared_ptr<KernelMutex> lookup(HANDLE handle)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == r.handles.end()) return nullptr;
    return it->second;
}

// The mutexes the current thread owns; a thread that ends while owning one
// abandons it, and the next waiter takes it over with WAIT_ABANDONED.
struct OwnedByThread {
    std::vector<std::weak_ptr<KernelMutex>> owned;
    ~OwnedByThread()
    {
        const std::thread::id self = std::this_thread::get_id();
        for (auto& weak : owned) {
            std::shared_ptr<KernelMutex> m = weak.lock();
            if (!m) continue;
            std::lock_guard<std::mutex> guard(m->lock);
            // Entries stay in the list after ReleaseMutex, so a listed mutex may be free or owned
            // by another thread by now.
            if (m->count > 0 && m->owner == self) {
                m->owner = std::thread::id();
                m->count = 0;
                m->abandoned = true;
                m->released.notify_one();
            }
        }
    }
};

thread_local OwnedByThread t_owned;
thread_local bool t_existed = false;

void note_owned(const std::shared_ptr<KernelMutex>& m)
{
    // Expired entries are dropped during the search, and a mutex already listed is not added
    // twice.
    for (auto it = t_owned.owned.begin(); it != t_owned.owned.end();) {
        std::shared_ptr<KernelMutex> p = it->lock();
        if (p == m) return;
        it = p ? it + 1 : t_owned.owned.erase(it);
    }
    t_owned.owned.push_back(m);
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    Registry& r = registry();
    std::shared_ptr<KernelMutex> m;
    bool created = false;
    HANDLE handle;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (name) {
            auto it = r.names.find(name);
            if (it != r.names.end()) m = it->second;
        }
        if (!m) {
            m = std::make_shared<KernelMutex>();
            created = true;
            if (name) {
                m->name = name;
                m->named = true;
                r.names.emplace(m->name, m);
            }
        }
        // Handles run 0x1000, 0x1004 and so on without reuse, so a closed one does not come to
        // mean a later mutex.
        const std::uintptr_t id = r.next_handle;
        r.next_handle += 4;
        r.handles.emplace(id, m);
        ++m->handles;
        handle = reinterpret_cast<HANDLE>(id);
    }
    t_existed = !created;
    if (created && initialOwner) {
        std::lock_guard<std::mutex> guard(m->lock);
        m->owner = std::this_thread::get_id();
        m->count = 1;
        note_owned(m);
    }
    return handle;
}

bool MutexExisted() { return t_existed; }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    std::shared_ptr<KernelMutex> m = lookup(handle);
    if (!m) return WAIT_FAILED;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(m->lock);
    // This has to come before the wait: an owner taking the mutex again would otherwise wait for
    // itself.
    if (m->count > 0 && m->owner == self) {
        ++m->count;
        return WAIT_OBJECT_0;
    }
    auto is_free = [&] { return m->count == 0; };
    if (milliseconds == INFINITE) {
        m->released.wait(guard, is_free);
    } else {
        // A fixed deadline keeps spurious wake-ups from extending the wait. With 0 milliseconds
        // the call just tests whether the mutex is free.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (!m->released.wait_until(guard, deadline, is_free)) return WAIT_TIMEOUT;
    }
    m->owner = self;
    m->count = 1;
    const bool abandoned = m->abandoned;
    // Cleared by the first new owner, so one abandonment is reported by one wait.
    m->abandoned = false;
    guard.unlock();
    note_owned(m);
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

BOOL ReleaseMutex(HANDLE handle)
{
    std::shared_ptr<KernelMutex> m = lookup(handle);
    if (!m) return 0;
    std::lock_guard<std::mutex> guard(m->lock);
    if (m->count == 0 || m->owner != std::this_thread::get_id()) return 0;
    if (--m->count == 0) {
        m->owner = std::thread::id();
        // Waking one waiter is enough, since only one can become the owner.
        m->released.notify_one();
    }
    return 1;
}

BOOL CloseHandle(HANDLE handle)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == r.handles.end()) return 0;
    std::shared_ptr<KernelMutex> m = it->second;
    r.handles.erase(it);
    if (--m->handles == 0 && m->named) {
        auto named = r.names.find(m->name);
        // The name is freed only if it still refers to this very mutex.
        if (named != r.names.end() && named->second == m) r.names.erase(named);
    }
    return 1;
}

}  // namespace win
