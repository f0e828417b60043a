/*
 * Keeps one recording session's flags and first-buffer facts under a single mutex, and parks
 * coroutines until a first buffer, the session's end or a timeout. beginSession wipes the previous
 * session and starts the delay clock, so it has to come before setWriteEnabled and noteTapBuffer.
 * Events that end a wait swap the parked waiters into a local list under the lock and resume them
 * after it, because a waiter calling back into the gate on the same thread would otherwise block
 * on the non-recursive mutex.
 */
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"

#include <chrono>

namespace voxlet {

namespace {

// A steady clock keeps wall-clock changes out of the measured delay; only the difference between
// two readings has a meaning.
std::uint64_t steadyUptimeNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

RecordingCaptureGate::RecordingCaptureGate() : RecordingCaptureGate(steadyUptimeNs) {}
RecordingCaptureGate::RecordingCaptureGate(Uptime uptime) : uptime_(uptime) {}

RecordingCaptureGate::~RecordingCaptureGate() {
    // A waiter left behind would never return: release it.
    std::vector<Waiter> waiters;
    {
        std::lock_guard guard(lock_);
        waiters.swap(continuations_);
    }
    resumeAll(std::move(waiters));
}

void RecordingCaptureGate::resumeAll(std::vector<Waiter> waiters) {
    for (auto& waiter : waiters) waiter.resume();
}

void RecordingCaptureGate::beginSession() {
    std::vector<Waiter> waiters;
    {
        std::lock_guard guard(lock_);
        writeEnabled_ = false;
        writeEnabledMirror_.store(false, std::memory_order_release);
        firstBufferSeen_ = false;
        finished_ = false;
        timedOut_ = false;
        startUptimeNs_ = uptime_();
        firstBufferDelayMilliseconds_.reset();
        firstBufferFrameLength_.reset();
        writeFailureMessage_.reset();
        // Waiters parked in the earlier session return here without a buffer, so a finished wait
        // alone does not prove that audio came.
        waiters.swap(continuations_);
    }
    resumeAll(std::move(waiters));
}

void RecordingCaptureGate::finishSession() {
    std::vector<Waiter> waiters;
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        writeEnabled_ = false;
        writeEnabledMirror_.store(false, std::memory_order_release);
        waiters.swap(continuations_);
    }
    resumeAll(std::move(waiters));
}

void RecordingCaptureGate::signalWaitTimeout() {
    std::vector<Waiter> waiters;
    {
        std::lock_guard guard(lock_);
        // Stays set until the next beginSession, so later waits return at once, yet a late first
        // buffer is still recorded.
        timedOut_ = true;
        waiters.swap(continuations_);
    }
    resumeAll(std::move(waiters));
}

concurrency::Task<void> RecordingCaptureGate::waitForFirstBuffer() {
    auto body = [this](Waiter continuation) {
        bool resumeNow = false;
        {
            std::lock_guard guard(lock_);
            // Testing the flags and parking under one lock means an event cannot slip in between
            // and leave this waiter parked after its wake-up has passed.
            if (firstBufferSeen_ || finished_ || timedOut_) {
                resumeNow = true;
            } else {
                continuations_.push_back(continuation);
            }
        }
        if (resumeNow) continuation.resume();
    };
    co_await concurrency::withCheckedContinuation<void>(body);
}

RecordingCaptureGate::TapNote RecordingCaptureGate::noteTapBuffer(std::int64_t frameLength) {
    std::vector<Waiter> waiters;
    TapNote note;
    {
        std::lock_guard guard(lock_);
        if (firstBufferSeen_) return note;
        firstBufferSeen_ = true;
        firstBufferFrameLength_ = frameLength;
        if (startUptimeNs_) {
            const std::uint64_t now = uptime_();
            // The clamp keeps the unsigned subtraction from wrapping. A start at 5,000,000,000 and
            // a reading of 5,012,900,000 give 12,900,000 ns, truncated to 12 ms.
            const std::uint64_t elapsed = now >= *startUptimeNs_ ? now - *startUptimeNs_ : 0;
            firstBufferDelayMilliseconds_ = static_cast<std::int64_t>(elapsed / 1'000'000);
        }
        note.isFirst = true;
        note.delayMilliseconds = firstBufferDelayMilliseconds_;
        waiters.swap(continuations_);
    }
    resumeAll(std::move(waiters));
    return note;
}

void RecordingCaptureGate::setWriteEnabled(bool enabled) {
    std::lock_guard guard(lock_);
    writeEnabled_ = enabled;
    // Stored under the lock so that concurrent callers cannot leave the flag and its mirror with
    // different values.
    writeEnabledMirror_.store(enabled, std::memory_order_release);
}

bool RecordingCaptureGate::isWriteEnabled() const {
    std::lock_guard guard(lock_);
    return writeEnabled_;
}

bool RecordingCaptureGate::hasSeenFirstBuffer() const {
    std::lock_guard guard(lock_);
    return firstBufferSeen_;
}

std::optional<std::int64_t> RecordingCaptureGate::firstBufferFrameLength() const {
    std::lock_guard guard(lock_);
    return firstBufferFrameLength_;
}

std::optional<std::int64_t> RecordingCaptureGate::firstBufferDelayMilliseconds() const {
    std::lock_guard guard(lock_);
    return firstBufferDelayMilliseconds_;
}

void RecordingCaptureGate::noteWriteFailure(std::string message) {
    std::lock_guard guard(lock_);
    // The first message is kept until it is taken; later ones are discarded.
    if (!writeFailureMessage_) writeFailureMessage_ = std::move(message);
}

std::optional<std::string> RecordingCaptureGate::takeWriteFailureMessage() {
    std::lock_guard guard(lock_);
    auto message = std::move(writeFailureMessage_);
    // Moving out of an optional leaves it engaged, so without this reset noteWriteFailure would
    // ignore the next failure.
    writeFailureMessage_.reset();
    return message;
}

bool RecordingCaptureGate::isFinished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

} // namespace voxlet
