#include "RasterPool.h"

namespace dx::raster {

WorkerPool::WorkerPool(i32 threads) {
  for (i32 i = 1; i < threads; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_start.notify_all();
  for (std::thread& t : m_workers) t.join();
}

// Takes task indices until none are left. Called with the mutex held; releases it while a task runs.
void WorkerPool::Drain() {
  while (m_next < m_count) {
    const i32 i = m_next++;
    const std::function<void(i32)>* task = m_task;
    m_mutex.unlock();
    (*task)(i);
    m_mutex.lock();
  }
}

void WorkerPool::WorkerLoop() {
  u64 seen = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
    if (m_stop) return;
    seen = m_generation;
    Drain();
    if (--m_running == 0) m_done.notify_all();
  }
}

void WorkerPool::Run(i32 count, const std::function<void(i32)>& task) {
  if (count <= 0) return;
  if (m_workers.empty() || count == 1) {
    for (i32 i = 0; i < count; ++i) task(i);
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_task = &task;
  m_count = count;
  m_next = 0;
  m_running = static_cast<i32>(m_workers.size());
  ++m_generation;
  m_start.notify_all();
  Drain();
  m_done.wait(lock, [&] { return m_running == 0; });
  m_task = nullptr;
  m_count = 0;
}

}  // namespace dx::raster
