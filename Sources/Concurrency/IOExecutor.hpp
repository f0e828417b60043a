#pragma once

#include "Concurrency/Executor.hpp"
#include "Concurrency/ThreadPriority.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::concurrency {

// Where blocking calls run: file-system work, reaping child processes, the
// libcurl multi loop. Unlike the background pool it grows: whenever every
// worker is busy, a post starts another (up to `maxThreads`), so one job that
// blocks for long never holds up the others; a worker idle for `idleTimeout`
// ends. Jobs run in posting order as workers free up. shutdown() refuses new
// jobs (they are destroyed unrun), lets the queued and running ones finish and
// joins every worker, so nothing of it outlives the caller.
class IOExecutor final : public Executor {
public:
    struct Options {
        std::size_t maxThreads = 64;
        std::chrono::milliseconds idleTimeout{10'000};
        // The name each worker thread carries (at most 15 bytes are kept).
        std::string label = "com.voxlet.io";
        // For bulk work: each worker puts itself under the batch or the
        // idle policy as it starts (ThreadPriority).
        ThreadPriority priority = ThreadPriority::usual;
    };

    IOExecutor();
    explicit IOExecutor(Options options);
    ~IOExecutor() override;

    void post(Job job) override;

    // Idempotent; must not be called from one of this executor's own jobs.
    void shutdown();

    // Workers alive now (for tests).
    std::size_t threadCount() const;

private:
    void work();
    void joinFinished(std::unique_lock<std::mutex>& lock);

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Job> jobs_;
    std::vector<std::thread> workers_;
    std::vector<std::thread::id> finished_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The process's one I/O executor. The program shuts it down as the last step
// of main (shutdownIOExecutor); until then it is always there.
Executor& ioExecutor();
void shutdownIOExecutor();

} // namespace voxlet::concurrency
