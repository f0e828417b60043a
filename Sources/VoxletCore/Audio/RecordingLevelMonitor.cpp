#include "VoxletCore/Audio/RecordingLevelMonitor.hpp"

#include "VoxletCore/Audio/AudioSpectrumVisualizer.hpp"

#include <chrono>
#include <optional>
#include <utility>

namespace voxlet {

namespace {

constexpr std::uint64_t minimumGapMs = 32;

std::uint64_t steadyUptimeMs() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) /
           1'000'000;
}

} // namespace

RecordingLevelMonitor::RecordingLevelMonitor() : RecordingLevelMonitor(steadyUptimeMs) {}

RecordingLevelMonitor::RecordingLevelMonitor(UptimeMilliseconds uptime) : uptime_(std::move(uptime)) {}

RecordingLevelMonitor::~RecordingLevelMonitor() = default;

void RecordingLevelMonitor::prepare(double sampleRate) {
    auto fresh = std::make_unique<AudioSpectrumVisualizer>(
        sampleRate, AudioSpectrumVisualizer::preferredWindowSize(sampleRate), 16, 400.0f, 4000.0f);
    {
        std::lock_guard guard(stateLock_);
        std::swap(visualizer_, fresh);
        lastEmitMs_ = 0;
    }
    // The old visualizer (now in `fresh`) is released outside the lock.
}

void RecordingLevelMonitor::reset() {
    std::lock_guard guard(stateLock_);
    if (visualizer_) visualizer_->reset();
    lastEmitMs_ = 0;
}

void RecordingLevelMonitor::feed(const Buffer& buffer) {
    if (buffer.floatChannelData.empty() || buffer.floatChannelData[0] == nullptr || buffer.frameLength == 0) {
        return;
    }
    const std::uint64_t now = uptime_();
    std::optional<std::vector<float>> emitted;
    {
        std::lock_guard guard(stateLock_);
        if (!visualizer_) return;
        auto levels = visualizer_->feed({buffer.floatChannelData[0], buffer.frameLength});
        if (levels && (now < lastEmitMs_ || now - lastEmitMs_ > minimumGapMs)) {
            lastEmitMs_ = now;
            emitted = std::move(levels);
        }
    }
    if (!emitted) return;
    const Handler current = handler();
    if (current) current(*emitted);
}

RecordingLevelMonitor::Handler RecordingLevelMonitor::handler() const {
    std::lock_guard guard(handlerLock_);
    return handler_;
}

void RecordingLevelMonitor::setHandler(Handler handler) {
    Handler previous;
    {
        std::lock_guard guard(handlerLock_);
        previous = std::exchange(handler_, std::move(handler));
    }
    // The replaced handler's captures are released outside the lock.
}

} // namespace voxlet
