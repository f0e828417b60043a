/*
 * Runs queued jobs one after another on the thread that calls run(), checking a stop flag before
 * it takes each job.
 */
#include "Concurrency/RunLoop.hpp"

namespace voxlet::concurrency {

RunLoop::RunLoop() : home_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() {
    retire();
    auto left = queue_.close();
}

void RunLoop::post(Job job) {
    queue_.push(std::move(job));
}

bool RunLoop::isCurrent() const {
    return isCurrentWithHome(std::this_thread::get_id() == home_);
}

void RunLoop::run() {
    // Reading the flag also clears it, so a stop() ends one run() and the loop can run again.
    while (!stopRequested_.exchange(false, std::memory_order_acq_rel)) {
        if (auto job = queue_.waitPop()) {
            runJob(*job);
        }
    }
}

void RunLoop::stop() {
    stopRequested_.store(true, std::memory_order_release);
    // An empty job wakes a loop that is waiting for work.
    queue_.push([] {});
}

} // namespace voxlet::concurrency
