#pragma once

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskState.hpp"

#include <utility>

namespace voxlet::concurrency {

// Cancellation is cooperative: cancelling a task sets a flag that the task and
// every coroutine it awaits see; clock sleeps and stream waits wake at once.
// Outside a task these report "not cancelled".
bool isCancelled() noexcept;

// Throws CancellationError when the current task is cancelled.
void checkCancellation();

namespace detail {

// Unregisters a cancellation handler when the operation it guards ends,
// waiting for it if it is running on another thread right now.
class CancellationRegistration {
public:
    CancellationRegistration(TaskState* task, Job onCancel)
        : task_(task), id_(task != nullptr ? task->addCancellationHandler(std::move(onCancel)) : 0) {}
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration() {
        if (task_ != nullptr) {
            task_->removeCancellationHandler(id_);
        }
    }

private:
    TaskState* task_;
    TaskState::HandlerId id_;
};

} // namespace detail

// Runs `operation`; if the task is cancelled meanwhile (or already is),
// `onCancel` runs once, on the cancelling thread, possibly while the
// operation is still running. It never runs after this returns.
// g++ 12: name the onCancel lambda in a variable before the co_await.
template <class T, class OnCancel>
Task<T> withTaskCancellationHandler(Task<T> operation, OnCancel onCancel) {
    detail::CancellationRegistration registration(detail::currentTaskState(), Job(std::move(onCancel)));
    co_return co_await operation;
}

} // namespace voxlet::concurrency
