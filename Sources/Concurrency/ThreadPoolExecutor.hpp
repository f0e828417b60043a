#pragma once

#include "Concurrency/Executor.hpp"
#include "Concurrency/JobQueue.hpp"
#include "Concurrency/ThreadPriority.hpp"

#include <cstddef>
#include <thread>
#include <vector>

namespace voxlet::concurrency {

// A fixed set of worker threads that run jobs in posting order, several at a
// time. A job that throws is reported as a fault; the worker goes on.
// Destruction waits for running jobs and destroys the queued ones unrun.
// A pool for bulk work puts its workers under the batch or the idle policy
// as they start (ThreadPriority).
class ThreadPoolExecutor final : public Executor {
public:
    explicit ThreadPoolExecutor(std::size_t threadCount, ThreadPriority priority = ThreadPriority::usual);
    ~ThreadPoolExecutor() override;

    void post(Job job) override;

    std::size_t threadCount() const noexcept { return workers_.size(); }

private:
    void work(ThreadPriority priority);

    detail::JobQueue queue_;
    std::vector<std::thread> workers_;
};

// The one shared background executor for detached work (file hashing, text
// preparation): a small pool that lives for the whole process.
Executor& backgroundExecutor();

} // namespace voxlet::concurrency
