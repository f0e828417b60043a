#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioPCMBuffer.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace voxlet {

// The fixed pool of slot buffers between the capture tap (the sound
// server's thread, one producer) and the capture queue (one consumer). Slot
// states are atomics: the tap never locks, waits or allocates. Ready slots
// are claimed in arrival order; every buffer that finds no usable slot is
// counted as dropped.
class VOXLET_CORE_EXPORT RecordingCaptureHandoff {
public:
    enum class SlotState : std::uint8_t { free, filling, ready, processing };

    struct Claim {
        std::size_t index = 0;
        bool writeAllowed = false;
    };

    // None when the slot count is 0, the capacity is 0 or a buffer cannot
    // be allocated.
    static std::unique_ptr<RecordingCaptureHandoff> make(AudioFormat format, std::size_t slotCount,
                                                        std::uint32_t frameCapacity,
                                                        const AudioPCMBuffer::Allocator& allocate = {});

    const AudioFormat& format() const noexcept { return format_; }
    std::uint32_t frameCapacity() const noexcept { return frameCapacity_; }
    std::size_t slotCount() const noexcept { return buffers_.size(); }

    // Tap side. True when the buffer was placed in a slot.
    bool tryEnqueue(const AudioBufferView& buffer, bool writeAllowed) noexcept;
    // Queue side: the oldest ready slot, now processing.
    std::optional<Claim> claimReadySlot() noexcept;
    AudioPCMBuffer& buffer(std::size_t index) noexcept { return *buffers_[index]; }
    void release(std::size_t index) noexcept;

    std::int64_t droppedChunks() const noexcept { return droppedChunks_.load(std::memory_order_acquire); }
    std::int64_t droppedFrames() const noexcept { return droppedFrames_.load(std::memory_order_acquire); }
    SlotState slotState(std::size_t index) const noexcept { return slots_[index].state.load(std::memory_order_acquire); }

private:
    struct Slot {
        std::atomic<SlotState> state{SlotState::free};
        std::atomic<bool> writeAllowed{false};
        std::atomic<std::uint64_t> sequence{0};
    };

    RecordingCaptureHandoff(AudioFormat format, std::uint32_t frameCapacity, std::size_t slotCount);
    void drop(std::uint32_t frames) noexcept;

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::vector<std::unique_ptr<AudioPCMBuffer>> buffers_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<std::uint64_t> nextSequence_{0};
    std::uint64_t nextToClaim_ = 0; // the consumer's own
    std::atomic<std::int64_t> droppedChunks_{0};
    std::atomic<std::int64_t> droppedFrames_{0};
};

} // namespace voxlet
