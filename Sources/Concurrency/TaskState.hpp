#pragma once

#include "Concurrency/Job.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace voxlet::concurrency::detail {

// The cancellation state of one spawned task, shared by every coroutine it
// awaits. Cancelling sets the flag once and runs the registered handlers once,
// in registration order, on the cancelling thread.
class TaskState {
public:
    using HandlerId = std::uint64_t;

    TaskState() = default;
    virtual ~TaskState() = default;
    TaskState(const TaskState&) = delete;
    TaskState& operator=(const TaskState&) = delete;

    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    void cancel();

    // Registers a handler that runs once when the task is cancelled. When it
    // already is, the handler runs at once, on this thread, and 0 is returned.
    HandlerId addCancellationHandler(Job handler);

    // Unregisters a handler. When it is running on another thread right now,
    // waits until it returns, so what it captured may be released afterwards.
    void removeCancellationHandler(HandlerId id);

    // Called when the task's coroutine is destroyed without having finished
    // (its executor went away before running it).
    virtual void abandon() noexcept {}

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable handlersDone_;
    std::vector<std::pair<HandlerId, Job>> handlers_;
    HandlerId nextId_ = 1;
    bool runningHandlers_ = false;
    std::thread::id handlerThread_;
};

// The task whose coroutine runs on this thread, or null. Coroutines set it
// each time they resume; executors restore it after each job.
TaskState* currentTaskState() noexcept;
void setCurrentTaskState(TaskState* state) noexcept;

} // namespace voxlet::concurrency::detail
