#include "Voxlet/Desktop/PasteboardDataRequests.hpp"

namespace voxlet::app {

std::int64_t PasteboardDataRequests::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void PasteboardDataRequests::note() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
            if (count_ > waiter->first) {
                due.push_back(std::move(waiter->second));
                waiter = waiters_.erase(waiter);
            } else {
                ++waiter;
            }
        }
    }
    // Outside the lock: a waiter may ask the count again.
    for (auto& then : due) then();
}

void PasteboardDataRequests::whenPast(std::int64_t seen, std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        if (count_ <= seen) {
            waiters_.emplace_back(seen, std::move(then));
            return;
        }
    }
    then();
}

} // namespace voxlet::app
