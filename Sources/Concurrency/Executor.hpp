#pragma once

#include "Concurrency/Job.hpp"

#include <chrono>
#include <memory>

namespace voxlet::concurrency {

class ManualExecutor;

namespace detail {
struct ExecutorLink;
class TaskState;
} // namespace detail

// Somewhere jobs run. post() may be called from any thread; a job runs exactly
// once unless the executor is destroyed first, in which case it is destroyed
// unrun. An executor must outlive every task that runs on it.
class Executor {
public:
    using Duration = std::chrono::nanoseconds;

    Executor();
    virtual ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    virtual void post(Job job) = 0;

    // Runs the job once at least `delay` has passed. Real time, except on a
    // ManualExecutor, which keeps its own time.
    virtual void postAfter(Duration delay, Job job);

    // True on the thread that is running one of this executor's jobs.
    virtual bool isCurrent() const;

    // The executor whose job is running on this thread, or null.
    static Executor* current() noexcept;

    // The manual executor that in the end runs this executor's jobs, if any
    // (tests use it to run work made ready by a test clock).
    virtual ManualExecutor* manualDriver() noexcept { return nullptr; }

protected:
    // Runs a job as this executor: current() and the task context seen by the
    // job are set for its duration and restored afterwards.
    void runJob(Job& job);

    // isCurrent() of an executor that stands for one thread, its home (a main
    // loop): true while it runs its own jobs, and on the home thread outside
    // any executor's job.
    bool isCurrentWithHome(bool onHomeThread) const noexcept;

    // Stops delayed jobs from reaching this executor. A derived class calls it
    // first thing in its destructor.
    void retire() noexcept;

private:
    std::shared_ptr<detail::ExecutorLink> link_;
};

} // namespace voxlet::concurrency
