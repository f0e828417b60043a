#include "Concurrency/ThreadPoolExecutor.hpp"

#include "Concurrency/Fault.hpp"

#include <algorithm>

namespace voxlet::concurrency {

ThreadPoolExecutor::ThreadPoolExecutor(std::size_t threadCount, ThreadPriority priority) {
    threadCount = std::max<std::size_t>(threadCount, 1);
    workers_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        workers_.emplace_back([this, priority] { work(priority); });
    }
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
    retire();
    queue_.close(); // queued jobs are destroyed here, before the workers are joined
    for (auto& worker : workers_) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

void ThreadPoolExecutor::post(Job job) {
    queue_.push(std::move(job));
}

void ThreadPoolExecutor::work(ThreadPriority priority) {
    setThisThreadPriority(priority);
    while (auto job = queue_.waitPop()) {
        try {
            runJob(*job);
        } catch (...) {
            reportThrown("a background job");
        }
    }
}

Executor& backgroundExecutor() {
    // Never destroyed: tasks and timers may still post to it while the process
    // exits.
    static ThreadPoolExecutor* pool = [] {
        const unsigned cores = std::thread::hardware_concurrency();
        return new ThreadPoolExecutor(std::clamp<unsigned>(cores, 2, 4));
    }();
    return *pool;
}

} // namespace voxlet::concurrency
