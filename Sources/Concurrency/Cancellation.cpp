/*
 * Looks up the current task's cancellation state and reports it as a bool or an exception.
 */
#include "Concurrency/Cancellation.hpp"

namespace voxlet::concurrency {

bool isCancelled() noexcept {
    detail::TaskState* task = detail::currentTaskState();
    // The null test comes first because there is no state to ask outside a task.
    return task != nullptr && task->isCancelled();
}

void checkCancellation() {
    if (isCancelled()) {
        throw CancellationError();
    }
}

} // namespace voxlet::concurrency
