// A small fixed pool of worker threads running one parallel loop at a time. The calling thread
// takes part, so a pool of one thread is a plain loop. Workers spin briefly after a loop before
// they sleep, so the many small loops of a frame do not pay a wake-up each.
#pragma once

#include "KVR_Types.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dx::raster {

class WorkerPool {
 public:
  explicit WorkerPool(i32 threads);  // total threads including the caller
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  i32 Size() const { return static_cast<i32>(m_workers.size()) + 1; }

  // Calls task(i) for every i in [0, count), spread over the threads; returns when all are done.
  // Not reentrant: one caller thread at a time.
  void Run(i32 count, const std::function<void(i32)>& task);

 private:
  void WorkerLoop();
  void Drain();

  std::vector<std::thread> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  const std::function<void(i32)>* m_task = nullptr;
  i32 m_count = 0;
  std::atomic<i32> m_next{0};
  std::atomic<i32> m_pending{0};   // workers that have not finished the current loop
  std::atomic<u64> m_generation{0};
  std::atomic<i32> m_sleeping{0};
  std::atomic<bool> m_stop{false};
};

}  // namespace dx::raster
