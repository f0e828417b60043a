#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace voxlet {

class AudioSpectrumVisualizer;

// Feeds the recording's buffers to a spectrum visualizer on the capture
// queue and hands each new list of 16 levels to the one registered handler,
// at most once every 32 ms. The engine keeps one for its whole life.
class VOXLET_CORE_EXPORT RecordingLevelMonitor {
public:
    // Called with the levels on the feeding thread, never under a lock.
    using Handler = std::function<void(const std::vector<float>&)>;
    // Monotonic uptime in whole milliseconds.
    using UptimeMilliseconds = std::function<std::uint64_t()>;

    // What the monitor reads of a captured PCM buffer: the per-channel
    // sample pointers when its samples are 32-bit floats (empty otherwise)
    // and the number of valid frames.
    struct Buffer {
        std::span<const float* const> floatChannelData;
        std::uint32_t frameLength = 0;
    };

    RecordingLevelMonitor();
    explicit RecordingLevelMonitor(UptimeMilliseconds uptime);
    ~RecordingLevelMonitor();
    RecordingLevelMonitor(const RecordingLevelMonitor&) = delete;
    RecordingLevelMonitor& operator=(const RecordingLevelMonitor&) = delete;

    // A fresh visualizer for the tap's rate (16 bands, 400 to 4000 Hz) and a
    // fresh emission clock.
    void prepare(double sampleRate);
    // Clears the pending samples and the emission clock; the visualizer stays.
    void reset();
    // Analyses channel 0 of one buffer and may call the handler.
    void feed(const Buffer& buffer);

    Handler handler() const;
    void setHandler(Handler handler);

private:
    UptimeMilliseconds uptime_;

    mutable std::mutex handlerLock_;
    Handler handler_;

    std::mutex stateLock_;
    std::unique_ptr<AudioSpectrumVisualizer> visualizer_;
    std::uint64_t lastEmitMs_ = 0;
};

} // namespace voxlet
