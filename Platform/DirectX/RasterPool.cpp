#include "RasterPool.h"

#include <chrono>

namespace dx::raster {

namespace {

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

constexpr auto kSpin = std::chrono::microseconds(200);

}  // namespace

WorkerPool::WorkerPool(i32 threads) {
  for (i32 i = 1; i < threads; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_generation.fetch_add(1);
  }
  m_wake.notify_all();
  for (std::thread& t : m_workers) t.join();
}

void WorkerPool::Drain() {
  const std::function<void(i32)>& task = *m_task;
  const i32 count = m_count;
  for (i32 i = m_next.fetch_add(1); i < count; i = m_next.fetch_add(1)) task(i);
}

void WorkerPool::WorkerLoop() {
  u64 seen = 0;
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
    Drain();
    m_pending.fetch_sub(1);
  }
}

void WorkerPool::Run(i32 count, const std::function<void(i32)>& task) {
  if (count <= 0) return;
  if (m_workers.empty() || count == 1) {
    for (i32 i = 0; i < count; ++i) task(i);
    return;
  }
  m_task = &task;
  m_count = count;
  m_next.store(0);
  m_pending.store(static_cast<i32>(m_workers.size()));
  m_generation.fetch_add(1);
  if (m_sleeping.load() > 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_all();
  }
  Drain();
  while (m_pending.load() != 0) Pause();
}

}  // namespace dx::raster
