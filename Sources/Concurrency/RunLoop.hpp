#pragma once

#include "Concurrency/Executor.hpp"
#include "Concurrency/JobQueue.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <atomic>
#include <thread>

namespace voxlet::concurrency {

// The main loop of a command-line tool: runs posted jobs on the thread that
// calls run(), in posting order, until stop(). Like a ManualExecutor it stands
// for the thread that created it (install it as the main actor there).
class RunLoop final : public Executor {
public:
    RunLoop();
    ~RunLoop() override;

    void post(Job job) override;
    bool isCurrent() const override;

    // Runs jobs as they arrive until stop() is called.
    void run();

    // Makes run() return after the job it is running (or the next run() at
    // once, when none is running); safe from any thread.
    void stop();

    // Spawns `task` on this loop, runs the loop until the task is done and
    // returns its value (or rethrows its error).
    template <class T>
    T run(Task<T> task) {
        TaskHandle<T> handle = spawn(*this, std::move(task));
        handle.whenDone([this] { stop(); });
        run();
        return handle.get();
    }

private:
    detail::JobQueue queue_;
    std::atomic<bool> stopRequested_{false};
    std::thread::id home_;
};

} // namespace voxlet::concurrency
