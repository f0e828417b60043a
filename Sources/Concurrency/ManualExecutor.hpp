#pragma once

#include "Concurrency/Executor.hpp"
#include "Concurrency/JobQueue.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace voxlet::concurrency {

// An executor that runs nothing by itself: a test drains it. It stands for
// the thread that created it (its home): isCurrent() is true there, outside
// any other executor's job, and while it runs its own jobs. Delayed jobs wait
// on the executor's own time, which only advance() moves. Jobs left at
// destruction are destroyed unrun.
class ManualExecutor final : public Executor {
public:
    ManualExecutor();
    ~ManualExecutor() override;

    void post(Job job) override;
    void postAfter(Duration delay, Job job) override;
    bool isCurrent() const override;
    ManualExecutor* manualDriver() noexcept override { return this; }

    // Runs ready jobs, and those they make ready, until none is left; returns
    // how many ran. Jobs posted later from other threads are not waited for.
    std::size_t runUntilIdle();

    // Runs the oldest ready job, if there is one.
    bool runOne();

    // Runs jobs as they arrive, also from other threads, until `done()` is
    // true or `timeout` passes; returns done(). `done` is checked after each
    // job and at least every millisecond.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Moves this executor's time forward, running each delayed job that falls
    // due (in deadline order, ties in posting order) and everything it makes
    // ready, before the next.
    void advance(Duration by);

    // Ready jobs not yet run.
    std::size_t readyCount() const { return ready_.size(); }

private:
    detail::JobQueue ready_;
    mutable std::mutex delayedMutex_;
    std::map<std::pair<Duration, std::uint64_t>, Job> delayed_;
    Duration now_{0};
    std::uint64_t nextSequence_ = 0;
    std::thread::id home_;
};

} // namespace voxlet::concurrency
