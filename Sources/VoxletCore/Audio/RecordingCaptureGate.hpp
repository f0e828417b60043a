#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/Task.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// The meeting point of one recording between the main actor, the capture
// queue and the sound server's thread: whether captured audio may be written
// yet, when the first buffer came, whether the recording has ended, and the
// first write failure. Waiters are resumed after the lock is released.
class VOXLET_CORE_EXPORT RecordingCaptureGate {
public:
    struct TapNote {
        bool isFirst = false;
        std::optional<std::int64_t> delayMilliseconds;
    };
    // Monotonic uptime in nanoseconds.
    using Uptime = std::uint64_t (*)();

    RecordingCaptureGate();
    explicit RecordingCaptureGate(Uptime uptime);
    ~RecordingCaptureGate();
    RecordingCaptureGate(const RecordingCaptureGate&) = delete;
    RecordingCaptureGate& operator=(const RecordingCaptureGate&) = delete;

    void beginSession();
    void finishSession();
    void signalWaitTimeout();
    // Returns once the first buffer was seen, the session finished or the
    // wait timed out; not cut short by cancellation.
    concurrency::Task<void> waitForFirstBuffer();
    TapNote noteTapBuffer(std::int64_t frameLength);
    void setWriteEnabled(bool enabled);
    bool isWriteEnabled() const;
    // For the sound server's thread: a plain atomic read, never a lock.
    bool isWriteEnabledForTap() const noexcept { return writeEnabledMirror_.load(std::memory_order_acquire); }
    bool hasSeenFirstBuffer() const;
    std::optional<std::int64_t> firstBufferFrameLength() const;
    std::optional<std::int64_t> firstBufferDelayMilliseconds() const;
    void noteWriteFailure(std::string message);
    std::optional<std::string> takeWriteFailureMessage();
    bool isFinished() const;

private:
    using Waiter = concurrency::CheckedContinuation<void>;
    void resumeAll(std::vector<Waiter> waiters);

    Uptime uptime_;
    mutable std::mutex lock_;
    bool writeEnabled_ = false;
    bool firstBufferSeen_ = false;
    bool finished_ = false;
    bool timedOut_ = false;
    std::optional<std::uint64_t> startUptimeNs_;
    std::optional<std::int64_t> firstBufferDelayMilliseconds_;
    std::optional<std::int64_t> firstBufferFrameLength_;
    std::optional<std::string> writeFailureMessage_;
    std::vector<Waiter> continuations_;
    std::atomic<bool> writeEnabledMirror_{false};
};

} // namespace voxlet
