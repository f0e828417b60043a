#include "VoxletCore/Audio/RecordingCaptureSession.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "VoxletCore/Audio/AudioConverter.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureHandoff.hpp"
#include "VoxletCore/Audio/RecordingLevelMonitor.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <thread>

namespace voxlet {

namespace {

constexpr auto drainInterval = std::chrono::milliseconds(10);

bool usableRate(double rate) { return std::isfinite(rate) && rate > 0; }

} // namespace

std::uint32_t RecordingCaptureSession::tapBufferSize(double sampleRate) {
    if (!usableRate(sampleRate)) return 1;
    return static_cast<std::uint32_t>(std::max(std::round(sampleRate * 0.15), 1.0));
}

std::uint32_t RecordingCaptureSession::slotCapacity(double sampleRate) {
    if (!usableRate(sampleRate)) return 1;
    return static_cast<std::uint32_t>(std::max(std::ceil(sampleRate * 0.4), 1.0));
}

std::uint32_t RecordingCaptureSession::convertedCapacity(double outputRate, double sampleRate) {
    if (!usableRate(sampleRate)) return 1;
    return static_cast<std::uint32_t>(std::trunc(outputRate / sampleRate * slotCapacity(sampleRate))) + 1;
}

RecordingCaptureSession::RecordingCaptureSession(Parts parts)
    : parts_(std::move(parts)), queue_(concurrency::ioExecutor()) {}

RecordingCaptureSession::~RecordingCaptureSession() = default;

void RecordingCaptureSession::start() {
    if (started_) return;
    started_ = true;
    timerRunning_.store(true);
    scheduleDrain(true);
}

void RecordingCaptureSession::scheduleDrain(bool now) {
    std::weak_ptr<RecordingCaptureSession> weak = weak_from_this();
    auto tick = [weak] {
        auto self = weak.lock();
        if (!self || !self->timerRunning_.load()) return;
        self->drainAvailableChunks();
        self->scheduleDrain(false);
    };
    if (now) queue_.post(std::move(tick));
    else queue_.postAfter(drainInterval, std::move(tick));
}

bool RecordingCaptureSession::tryIngest(const AudioBufferView& buffer) noexcept {
    ingesting_.fetch_add(1, std::memory_order_seq_cst);
    bool placed = false;
    if (admission_.load(std::memory_order_seq_cst)) {
        const bool writable = parts_.captureGate && parts_.captureGate->isWriteEnabledForTap();
        placed = parts_.handoff->tryEnqueue(buffer, writable);
    }
    ingesting_.fetch_sub(1, std::memory_order_seq_cst);
    return placed;
}

void RecordingCaptureSession::finish() {
    admission_.store(false, std::memory_order_seq_cst);
    // A buffer being copied in right now lands before the last drain.
    while (ingesting_.load(std::memory_order_seq_cst) > 0) std::this_thread::yield();
    timerRunning_.store(false);
    std::promise<void> done;
    auto finished = done.get_future();
    queue_.post([this, &done] {
        drainAvailableChunks();
        if (parts_.converter && parts_.file) flushConverter();
        parts_.converter.reset();
        parts_.file.reset();
        done.set_value();
    });
    finished.wait();
}

void RecordingCaptureSession::drainAvailableChunks() {
    while (auto claim = parts_.handoff->claimReadySlot()) {
        process(parts_.handoff->buffer(claim->index), claim->writeAllowed);
        parts_.handoff->release(claim->index);
    }
}

void RecordingCaptureSession::process(AudioPCMBuffer& buffer, bool writeAllowed) {
    if (parts_.levelMonitor) parts_.levelMonitor->feed({buffer.channels(), buffer.frameLength()});
    if (parts_.captureGate) parts_.captureGate->noteTapBuffer(buffer.frameLength());
    if (!writeAllowed || !parts_.file) return;
    if (auto failure = write(buffer)) {
        if (parts_.captureGate) parts_.captureGate->noteWriteFailure(std::move(*failure));
    }
}

std::optional<std::string> RecordingCaptureSession::write(const AudioPCMBuffer& buffer) {
    if (!parts_.converter) {
        try {
            parts_.file->write(buffer.channel(0), buffer.frameLength());
        } catch (const std::exception& error) {
            return std::string("AudioEngine: Failed to write buffer to file: ") + error.what();
        }
        return std::nullopt;
    }
    if (!parts_.convertedBuffer) return std::string("AudioEngine: Failed to allocate converted capture buffer");
    // Only the first channel is recorded; the others are left out, not mixed in.
    return writeConverted(buffer.channel(0), buffer.frameLength());
}

std::optional<std::string> RecordingCaptureSession::writeConverted(const float* samples, std::uint32_t frames) {
    auto& out = *parts_.convertedBuffer;
    std::size_t offered = 0;
    while (true) {
        const auto result = parts_.converter->process(samples + offered, frames - offered, out.data(), out.size());
        if (result.error) return std::string("AudioEngine: Failed to convert capture buffer: ") + result.error;
        offered += result.consumed;
        if (result.produced > 0) {
            try {
                parts_.file->write(out.data(), static_cast<std::uint32_t>(result.produced));
            } catch (const std::exception& error) {
                return std::string("AudioEngine: Failed to write converted buffer to file: ") + error.what();
            }
        }
        // The input is used up and the output had room: nothing more now.
        if (offered >= frames && result.produced < out.size()) return std::nullopt;
        if (result.consumed == 0 && result.produced == 0) return std::nullopt;
    }
}

void RecordingCaptureSession::flushConverter() {
    std::vector<float> tail;
    try {
        tail.resize(flushFrames);
    } catch (const std::bad_alloc&) {
        if (parts_.captureGate) parts_.captureGate->noteWriteFailure("AudioEngine: Failed to allocate capture flush buffer");
        return;
    }
    while (true) {
        const auto result = parts_.converter->flush(tail.data(), tail.size());
        if (result.error) {
            if (parts_.captureGate) {
                parts_.captureGate->noteWriteFailure(std::string("AudioEngine: Failed to flush capture conversion: ") +
                                                     result.error);
            }
            return;
        }
        if (result.produced == 0) return;
        try {
            parts_.file->write(tail.data(), static_cast<std::uint32_t>(result.produced));
        } catch (const std::exception& error) {
            if (parts_.captureGate) {
                parts_.captureGate->noteWriteFailure(std::string("AudioEngine: Failed to write capture tail: ") +
                                                     error.what());
            }
            return;
        }
    }
}

std::int64_t RecordingCaptureSession::droppedChunks() const noexcept { return parts_.handoff->droppedChunks(); }
std::int64_t RecordingCaptureSession::droppedFrames() const noexcept { return parts_.handoff->droppedFrames(); }

} // namespace voxlet
