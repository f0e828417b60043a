#include "Concurrency/JobQueue.hpp"

namespace voxlet::concurrency::detail {

void JobQueue::push(Job job) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return; // the job is destroyed unrun, after the lock is released
    }
    jobs_.push_back(std::move(job));
    // Notified under the lock: the consumer may destroy the queue as soon as
    // it has the job.
    available_.notify_one();
}

std::optional<Job> JobQueue::tryPop() {
    std::lock_guard lock(mutex_);
    return popLocked();
}

std::optional<Job> JobQueue::waitPop(std::optional<Instant> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !jobs_.empty() || closed_; };
    if (deadline) {
        available_.wait_until(lock, *deadline, ready);
    } else {
        available_.wait(lock, ready);
    }
    return popLocked();
}

std::optional<Job> JobQueue::popLocked() {
    if (jobs_.empty()) {
        return std::nullopt;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

std::deque<Job> JobQueue::close() {
    std::deque<Job> left;
    std::lock_guard lock(mutex_);
    closed_ = true;
    left.swap(jobs_);
    available_.notify_all();
    return left;
}

std::size_t JobQueue::size() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

} // namespace voxlet::concurrency::detail
