#include "Concurrency/TestClock.hpp"

#include "Concurrency/ManualExecutor.hpp"

namespace voxlet::concurrency {

void TestClock::advance(Duration by) {
    advanceTo(now() + by);
}

void TestClock::advanceTo(Instant target) {
    for (;;) {
        std::shared_ptr<detail::Sleeper> due;
        {
            std::lock_guard lock(mutex_);
            if (!sleepers_.empty() && sleepers_.begin()->first.first <= target) {
                auto first = sleepers_.begin();
                due = std::move(first->second);
                sleepers_.erase(first);
                moveForwardTo(due->deadline());
            } else {
                moveForwardTo(target);
                return;
            }
        }
        due->fire();
        if (ManualExecutor* driver = due->executor()->manualDriver()) {
            driver->runUntilIdle();
        }
    }
}

void TestClock::moveForwardTo(Instant instant) {
    const Duration::rep count = instant.time_since_epoch().count();
    if (count > now_.load(std::memory_order_relaxed)) {
        now_.store(count, std::memory_order_release);
    }
}

std::size_t TestClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

void TestClock::schedule(const std::shared_ptr<detail::Sleeper>& sleeper) {
    {
        std::lock_guard lock(mutex_);
        if (sleeper->deadline().time_since_epoch().count() > now_.load(std::memory_order_relaxed)) {
            sleeper->token = nextOrder_++;
            sleepers_.emplace(std::make_pair(sleeper->deadline(), sleeper->token), sleeper);
            return;
        }
    }
    // Time reached the deadline while the sleep was being set up.
    sleeper->fire();
}

void TestClock::unschedule(const detail::Sleeper& sleeper) {
    std::shared_ptr<detail::Sleeper> removed;
    std::lock_guard lock(mutex_);
    auto found = sleepers_.find(std::make_pair(sleeper.deadline(), sleeper.token));
    if (found != sleepers_.end()) {
        removed = std::move(found->second);
        sleepers_.erase(found);
    }
}
} // namespace voxlet::concurrency
