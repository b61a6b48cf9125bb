#include "RasterPool.h"

#include <pthread.h>

#include <cfenv>
#include <chrono>

namespace dx::raster {

namespace {

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

constexpr auto kSpin = std::chrono::microseconds(200);

}  // namespace

WorkerPool::WorkerPool(i32 threads)
{
    for (i32 i = 1; i < threads; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (std::thread& t : m_workers) t.join();
}

void WorkerPool::Drain(u32 gen)
{
    const std::function<void(i32)>* task = m_task.load();
    const i32 count = m_count.load();
    // Every task runs under the caller's rounding mode, whichever thread takes it.
    const int round = m_round.load();
    if (std::fegetround() != round) std::fesetround(round);
    u64 v = m_next.load();
    for (;;) {
        if (static_cast<u32>(v >> 32) != gen || static_cast<i32>(v & 0xFFFFFFFFu) >= count) return;
        if (!m_next.compare_exchange_weak(v, v + 1)) continue;
        (*task)(static_cast<i32>(v & 0xFFFFFFFFu));
        m_done.fetch_add(1);
        v = m_next.load();
    }
}

void WorkerPool::WorkerLoop()
{
    pthread_setname_np(pthread_self(), "kvr-raster");  // tells them apart in a profile
    u32 seen = 0;
    for (;;) {
        // Spin a little for the next loop, then sleep until one comes.
        const auto until = std::chrono::steady_clock::now() + kSpin;
        u32 spins = 0;
        while (m_generation.load() == seen) {
            Pause();
            if ((++spins & 255) == 0 && std::chrono::steady_clock::now() > until) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_sleeping.fetch_add(1);
                m_wake.wait(lock, [&] { return m_generation.load() != seen; });
                m_sleeping.fetch_sub(1);
                break;
            }
        }
        seen = m_generation.load();
        if (m_stop.load()) return;
        Drain(seen);
    }
}

u32 WorkerPool::Publish(i32 count, const std::function<void(i32)>& task)
{
    // The tagged index goes first: a late worker that sees the new task or count then also sees
    // the new tag, which its own generation does not match.
    const u32 gen = m_generation.load() + 1;
    m_done.store(0);
    m_next.store(static_cast<u64>(gen) << 32);
    m_task.store(&task);
    m_count.store(count);
    m_round.store(std::fegetround());
    m_generation.store(gen);
    if (m_sleeping.load() > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake.notify_all();
    }
    return gen;
}

void WorkerPool::Run(i32 count, const std::function<void(i32)>& task)
{
    Wait();
    if (count <= 0) return;
    if (m_workers.empty() || count == 1) {
        for (i32 i = 0; i < count; ++i) task(i);
        return;
    }
    const u32 gen = Publish(count, task);
    Drain(gen);
    while (m_done.load() != count) Pause();
}

void WorkerPool::Start(i32 count, const std::function<void(i32)>& task)
{
    Wait();
    if (count <= 0) return;
    if (m_workers.empty()) {
        for (i32 i = 0; i < count; ++i) task(i);
        return;
    }
    Publish(count, task);
    m_started = true;
}

void WorkerPool::Wait()
{
    if (!m_started) return;
    const int round = std::fegetround();  // the loop's may differ: the caller keeps its own
    Drain(m_generation.load());
    if (std::fegetround() != round) std::fesetround(round);
    const i32 count = m_count.load();
    while (m_done.load() != count) Pause();
    m_started = false;
}

}  // namespace dx::raster
