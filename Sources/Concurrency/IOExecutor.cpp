#include "Concurrency/IOExecutor.hpp"

#include "Concurrency/Fault.hpp"

#include <pthread.h>

#include <algorithm>

namespace voxlet::concurrency {

IOExecutor::IOExecutor() : IOExecutor(Options{}) {}

IOExecutor::IOExecutor(Options options) : options_(std::move(options)) {}

IOExecutor::~IOExecutor() {
    retire();
    shutdown();
}

void IOExecutor::post(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return; // destroyed unrun, outside the lock
    jobs_.push_back(std::move(job));
    // Ended workers are joined by a worker with nothing to do, never here:
    // one may still wait for a CPU to finish exiting, and the caller is
    // often the main thread.
    if (idle_ >= jobs_.size() || workers_.size() - finished_.size() >= options_.maxThreads) {
        available_.notify_one();
        return;
    }
    workers_.emplace_back([this] { work(); });
}

void IOExecutor::work() {
    const std::string name = options_.label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    setThisThreadPriority(options_.priority);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) break;
            if (!finished_.empty()) {
                joinFinished(lock); // lets go of the lock while it joins
                continue;
            }
            ++idle_;
            const bool woke = available_.wait_for(lock, options_.idleTimeout,
                                                  [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woke) break; // idle for too long: this worker ends
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            runJob(job);
        } catch (...) {
            reportThrown("an I/O job");
        }
        { Job done = std::move(job); } // captures die outside the lock
        lock.lock();
    }
    finished_.push_back(std::this_thread::get_id());
    available_.notify_all();
}

void IOExecutor::joinFinished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> ended;
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (std::find(finished_.begin(), finished_.end(), it->get_id()) != finished_.end()) {
            ended.push_back(std::move(*it));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    finished_.clear();
    lock.unlock();
    for (auto& thread : ended) thread.join(); // each has left work() already
    lock.lock();
}

void IOExecutor::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    available_.notify_all();
    std::vector<std::thread> all = std::move(workers_);
    workers_.clear();
    lock.unlock();
    for (auto& thread : all) {
        if (thread.joinable()) thread.join();
    }
    lock.lock();
    finished_.clear(); // every worker has ended and been joined
}

std::size_t IOExecutor::threadCount() const {
    std::lock_guard lock(mutex_);
    return workers_.size() - finished_.size();
}

namespace {
IOExecutor& sharedIO() {
    // Lives until the end of the process; shutdownIOExecutor() stops its
    // workers at the end of main, after which posts are refused.
    static IOExecutor* executor = new IOExecutor();
    return *executor;
}
} // namespace

Executor& ioExecutor() { return sharedIO(); }

void shutdownIOExecutor() { sharedIO().shutdown(); }

} // namespace voxlet::concurrency
