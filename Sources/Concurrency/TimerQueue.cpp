#include "Concurrency/TimerQueue.hpp"

namespace voxlet::concurrency::detail {

TimerQueue& TimerQueue::shared() {
    // Never destroyed: executors and clocks may schedule until the very end of
    // the process, after static destructors have started to run.
    static TimerQueue* queue = new TimerQueue();
    return *queue;
}

TimerQueue::TimerQueue() : thread_([this] { loop(); }) {
    thread_.detach();
}

TimerQueue::Ticket TimerQueue::schedule(Instant deadline, Job job) {
    Ticket ticket;
    bool wakeTimer = false;
    {
        std::lock_guard lock(mutex_);
        ticket = Ticket{deadline, nextId_++};
        wakeTimer = entries_.empty() || deadline < entries_.begin()->first.first;
        entries_.emplace(std::make_pair(deadline, ticket.id), std::move(job));
    }
    if (wakeTimer) {
        wake_.notify_one();
    }
    return ticket;
}

bool TimerQueue::cancel(const Ticket& ticket) {
    Job removed;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(std::make_pair(ticket.deadline, ticket.id));
        if (found == entries_.end()) {
            return false;
        }
        removed = std::move(found->second);
        entries_.erase(found);
    }
    // The job is released outside the lock: its destructor may schedule again.
    return true;
}

void TimerQueue::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (entries_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = entries_.begin();
        const Instant deadline = first->first.first;
        if (std::chrono::steady_clock::now() < deadline) {
            wake_.wait_until(lock, deadline);
            continue;
        }
        Job job = std::move(first->second);
        entries_.erase(first);
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace voxlet::concurrency::detail
