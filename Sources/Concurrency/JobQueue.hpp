#pragma once

#include "Concurrency/Job.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace voxlet::concurrency::detail {

// A thread-safe first-in first-out queue of jobs that a consumer can wait on.
class JobQueue {
public:
    using Instant = std::chrono::steady_clock::time_point;

    void push(Job job);

    // The oldest job, or nothing when the queue is empty.
    std::optional<Job> tryPop();

    // Waits until a job arrives, the queue is closed or `deadline` passes.
    std::optional<Job> waitPop(std::optional<Instant> deadline = std::nullopt);

    // Refuses further jobs and wakes every waiter; returns the jobs left.
    std::deque<Job> close();

    std::size_t size() const;

private:
    // The oldest job, taken with mutex_ held.
    std::optional<Job> popLocked();

    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

} // namespace voxlet::concurrency::detail
