#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/SerialExecutor.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

class AudioConverter;
class AudioFile;
class RecordingCaptureGate;
class RecordingCaptureHandoff;
class RecordingLevelMonitor;

// One recording's capture chain after the tap: the slots, the capture queue
// (a serial executor of the runtime over its I/O executor, drained every
// 10 ms), the converter to 16 kHz mono (first channel), its preallocated
// output and the open file. The tap side never locks, waits or allocates.
class VOXLET_CORE_EXPORT RecordingCaptureSession : public std::enable_shared_from_this<RecordingCaptureSession> {
public:
    static constexpr std::size_t slotCount = 32;
    static constexpr std::uint32_t flushFrames = 1024;

    // Sizes for a tap rate r: the requested tap buffer (150 ms), a slot (400 ms).
    static std::uint32_t tapBufferSize(double sampleRate);
    static std::uint32_t slotCapacity(double sampleRate);
    static std::uint32_t convertedCapacity(double outputRate, double sampleRate);

    struct Parts {
        std::unique_ptr<RecordingCaptureHandoff> handoff;
        std::shared_ptr<RecordingLevelMonitor> levelMonitor;
        std::shared_ptr<RecordingCaptureGate> captureGate;
        std::shared_ptr<AudioConverter> converter;
        // Present exactly when a converter is used.
        std::optional<std::vector<float>> convertedBuffer;
        std::shared_ptr<AudioFile> file;
    };

    explicit RecordingCaptureSession(Parts parts);
    ~RecordingCaptureSession();
    RecordingCaptureSession(const RecordingCaptureSession&) = delete;
    RecordingCaptureSession& operator=(const RecordingCaptureSession&) = delete;

    // Starts the drain timer (first drain at once); a second call does nothing.
    void start();
    // Tap side: true when the buffer found a slot.
    bool tryIngest(const AudioBufferView& buffer) noexcept;
    // Closes admission, stops the timer, then on the capture queue drains
    // what is ready, flushes the converter's tail and lets go of the file;
    // returns once that has run.
    void finish();

    // Capture-queue steps (public for the tests that drive them).
    void drainAvailableChunks();

    std::int64_t droppedChunks() const noexcept;
    std::int64_t droppedFrames() const noexcept;
    // The capture queue (tests stall it to provoke drops).
    concurrency::Executor& queue() noexcept { return queue_; }

private:
    void scheduleDrain(bool now);
    void process(AudioPCMBuffer& buffer, bool writeAllowed);
    std::optional<std::string> write(const AudioPCMBuffer& buffer);
    std::optional<std::string> writeConverted(const float* samples, std::uint32_t frames);
    void flushConverter();

    Parts parts_;
    std::atomic<bool> admission_{true};
    std::atomic<int> ingesting_{0};
    std::atomic<bool> timerRunning_{false};
    bool started_ = false;
    concurrency::SerialExecutor queue_;
};

} // namespace voxlet
