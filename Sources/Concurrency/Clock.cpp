#include "Concurrency/Clock.hpp"

namespace voxlet::concurrency {

bool SleepAwaiter::await_ready() {
    detail::TaskState* task = awaiting->task;
    if (task != nullptr && task->isCancelled()) {
        cancelledBeforeSleep_ = true;
        return true;
    }
    return clock_->elapsesAtOnce(deadline_);
}

bool SleepAwaiter::await_suspend(std::coroutine_handle<> self) {
    sleeper_ = std::make_shared<detail::Sleeper>(self, awaiting->executor, deadline_);
    clock_->schedule(sleeper_);
    if (awaiting->task != nullptr) {
        cancellation_ = awaiting->task->addCancellationHandler([sleeper = sleeper_, clock = clock_] {
            if (sleeper->claim()) {
                sleeper->markCancelled();
                clock->unschedule(*sleeper);
                sleeper->resume();
            }
        });
    }
    return sleeper_->finishSetup();
}

void SleepAwaiter::await_resume() {
    awaiting->enter();
    if (cancelledBeforeSleep_) {
        throw CancellationError();
    }
    if (!sleeper_) {
        return;
    }
    if (awaiting->task != nullptr) {
        awaiting->task->removeCancellationHandler(cancellation_);
    }
    if (sleeper_->wasCancelled()) {
        throw CancellationError();
    }
}

} // namespace voxlet::concurrency
