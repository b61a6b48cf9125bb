// A small fixed pool of worker threads running one parallel loop at a time. The calling thread
// takes part, so a loop always finishes even when no worker gets to run. Workers spin briefly
// after a loop before they sleep, so the many small loops of a frame do not pay a wake-up each.
// A loop may also run on the workers alone while the caller goes on (Start, Wait).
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

    // Calls task(i) for every i in [0, count), spread over the threads, each under the caller's
    // rounding mode; returns when all are done. Not reentrant: one caller thread at a time.
    void Run(i32 count, const std::function<void(i32)>& task);
    // The same loop on the workers alone, returning at once so the caller can go on with other
    // work (without workers it runs here at once); task must stay valid until Wait. Run and Start
    // wait for a loop started before them.
    void Start(i32 count, const std::function<void(i32)>& task);
    bool Finished() const { return !m_started || m_done.load() == m_count.load(); }
    // Takes part in the started loop, if any, until it is done.
    void Wait();

private:
    void WorkerLoop();
    // Runs tasks of loop generation gen while there are any; false once that loop has none left.
    void Drain(u32 gen);
    u32 Publish(i32 count, const std::function<void(i32)>& task);  // the loop's generation

    bool m_started = false;  // a loop of Start not yet waited for (the caller's alone)

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<const std::function<void(i32)>*> m_task{nullptr};
    std::atomic<i32> m_count{0};
    std::atomic<int> m_round{0};  // the caller's rounding mode
    // Next task index in the low half, the loop's generation in the high half, so a worker that
    // wakes late can never take a task of a later loop.
    std::atomic<u64> m_next{0};
    std::atomic<i32> m_done{0};
    std::atomic<u32> m_generation{0};
    std::atomic<i32> m_sleeping{0};
    std::atomic<bool> m_stop{false};
};

}  // namespace dx::raster
