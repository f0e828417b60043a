/*
 * Passes audio from one producer to one consumer through preallocated buffers, each paired with a
 * slot that goes from free to filling, ready, processing and back to free. tryEnqueue copies into
 * the first free slot and numbers it; claimReadySlot hands out the slot with the next number, and
 * release must follow each claim or that slot is lost to the producer.
 */
#include "VoxletCore/Audio/RecordingCaptureHandoff.hpp"

#include <new>

namespace voxlet {

RecordingCaptureHandoff::RecordingCaptureHandoff(AudioFormat format, std::uint32_t frameCapacity, std::size_t slotCount)
    : format_(format), frameCapacity_(frameCapacity), slots_(new Slot[slotCount]) {}

std::unique_ptr<RecordingCaptureHandoff> RecordingCaptureHandoff::make(AudioFormat format, std::size_t slotCount,
                                                                      std::uint32_t frameCapacity,
                                                                      const AudioPCMBuffer::Allocator& allocate) {
    if (slotCount == 0 || frameCapacity == 0 || format.channelCount == 0) return nullptr;
    try {
        std::unique_ptr<RecordingCaptureHandoff> handoff(new RecordingCaptureHandoff(format, frameCapacity, slotCount));
        handoff->buffers_.reserve(slotCount);
        for (std::size_t i = 0; i < slotCount; ++i) {
            auto buffer = allocate ? allocate(format, frameCapacity) : AudioPCMBuffer::make(format, frameCapacity);
            // Returning here also frees the buffers made so far, so a caller gets a full pool or
            // nothing.
            if (!buffer) return nullptr;
            handoff->buffers_.push_back(std::move(buffer));
        }
        return handoff;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void RecordingCaptureHandoff::drop(std::uint32_t frames) noexcept {
    droppedChunks_.fetch_add(1, std::memory_order_acq_rel);
    droppedFrames_.fetch_add(frames, std::memory_order_acq_rel);
}

bool RecordingCaptureHandoff::tryEnqueue(const AudioBufferView& buffer, bool writeAllowed) noexcept {
    // An unsuitable buffer is refused whole, not cut: with a capacity of 4096, one of 4097 frames
    // adds 1 chunk and 4097 frames to the drop counts.
    if (buffer.frameLength == 0 || buffer.frameLength > frameCapacity_ || !buffer.interleaved ||
        buffer.format.channelCount != format_.channelCount) {
        drop(buffer.frameLength);
        return false;
    }
    const std::size_t count = buffers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Set afresh for each slot, since a failed exchange overwrites it with the state it found.
        auto expected = SlotState::free;
        if (!slots_[i].state.compare_exchange_strong(expected, SlotState::filling, std::memory_order_acq_rel)) continue;
        // The slot is ours alone until it is marked ready.
        const std::uint32_t copied = buffers_[i]->assignInterleaved(buffer.interleaved, buffer.frameLength);
        if (copied == 0) {
            slots_[i].state.store(SlotState::free, std::memory_order_release);
            drop(buffer.frameLength);
            return false;
        }
        slots_[i].writeAllowed.store(writeAllowed, std::memory_order_relaxed);
        // The number is taken only after a successful copy; a number spent on a failed one would
        // leave the consumer waiting for it forever.
        slots_[i].sequence.store(nextSequence_.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
        // This release store pairs with the consumer's acquire load, making the samples and the
        // relaxed fields above visible with the ready state.
        slots_[i].state.store(SlotState::ready, std::memory_order_release);
        return true;
    }
    drop(buffer.frameLength);
    return false;
}

std::optional<RecordingCaptureHandoff::Claim> RecordingCaptureHandoff::claimReadySlot() noexcept {
    // Placed buffers are numbered without gaps, so the next one in arrival
    // order is exactly the next number; a later buffer that is ready sooner
    // (in a lower slot the scan passed) waits for it.
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        if (slots_[i].state.load(std::memory_order_acquire) != SlotState::ready) continue;
        // With two slots holding numbers 0 and 1, releasing slot 0 lets number 2 land there; the
        // scan then passes slot 0 and claims slot 1 first.
        if (slots_[i].sequence.load(std::memory_order_relaxed) != nextToClaim_) continue;
        // Only this consumer moves a slot out of ready.
        slots_[i].state.store(SlotState::processing, std::memory_order_release);
        ++nextToClaim_;
        return Claim{i, slots_[i].writeAllowed.load(std::memory_order_relaxed)};
    }
    return std::nullopt;
}

void RecordingCaptureHandoff::release(std::size_t index) noexcept {
    slots_[index].writeAllowed.store(false, std::memory_order_relaxed);
    // Comes last: once the slot is free the producer may overwrite its buffer, so the consumer
    // must be done reading.
    slots_[index].state.store(SlotState::free, std::memory_order_release);
}

} // namespace voxlet
