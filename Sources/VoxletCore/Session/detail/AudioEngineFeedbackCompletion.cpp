/*
 * Lets a coroutine await a one-time event: whichever of wait() and finish() takes the lock second
 * does the resuming, and the continuation passes between them in a field under that lock.
 */
#include "VoxletCore/Session/detail/AudioEngineFeedbackCompletion.hpp"

namespace voxlet {

concurrency::Task<void> AudioEngineFeedbackCompletion::wait() {
    auto body = [this](concurrency::CheckedContinuation<void> continuation) {
        bool resumeNow = false;
        {
            std::lock_guard guard(lock_);
            if (finished_) resumeNow = true;
            else continuation_ = continuation;
        }
        if (resumeNow) continuation.resume();
    };
    co_await concurrency::withCheckedContinuation<void>(body);
}

void AudioEngineFeedbackCompletion::finish() {
    std::optional<concurrency::CheckedContinuation<void>> waiter;
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        // Swapping empties the field, so a second finish() has no waiter to resume twice.
        waiter.swap(continuation_);
    }
    if (waiter) waiter->resume();
}

bool AudioEngineFeedbackCompletion::isFinished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

} // namespace voxlet
