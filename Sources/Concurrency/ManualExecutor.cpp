#include "Concurrency/ManualExecutor.hpp"

#include <algorithm>

namespace voxlet::concurrency {

ManualExecutor::ManualExecutor() : home_(std::this_thread::get_id()) {}

ManualExecutor::~ManualExecutor() {
    retire();
    auto left = ready_.close();
    std::map<std::pair<Duration, std::uint64_t>, Job> delayed;
    {
        std::lock_guard lock(delayedMutex_);
        delayed.swap(delayed_);
    }
}

void ManualExecutor::post(Job job) {
    ready_.push(std::move(job));
}

void ManualExecutor::postAfter(Duration delay, Job job) {
    if (delay <= Duration::zero()) {
        post(std::move(job));
        return;
    }
    std::lock_guard lock(delayedMutex_);
    delayed_.emplace(std::make_pair(now_ + delay, nextSequence_++), std::move(job));
}

bool ManualExecutor::isCurrent() const {
    return isCurrentWithHome(std::this_thread::get_id() == home_);
}

bool ManualExecutor::runOne() {
    auto job = ready_.tryPop();
    if (!job) {
        return false;
    }
    runJob(*job);
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t count = 0;
    while (runOne()) {
        ++count;
    }
    return count;
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Short waits: `done` may also turn true on another thread without a job.
        if (auto job = ready_.waitPop(std::min(deadline, now + std::chrono::milliseconds(1)))) {
            runJob(*job);
        }
    }
    return true;
}

void ManualExecutor::advance(Duration by) {
    Duration target;
    {
        std::lock_guard lock(delayedMutex_);
        target = now_ + by;
    }
    runUntilIdle();
    for (;;) {
        Job job;
        {
            std::lock_guard lock(delayedMutex_);
            if (delayed_.empty() || delayed_.begin()->first.first > target) {
                now_ = target;
                break;
            }
            auto first = delayed_.begin();
            now_ = first->first.first;
            job = std::move(first->second);
            delayed_.erase(first);
        }
        runJob(job);
        runUntilIdle();
    }
}

} // namespace voxlet::concurrency
