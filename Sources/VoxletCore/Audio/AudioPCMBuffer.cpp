#include "VoxletCore/Audio/AudioPCMBuffer.hpp"

#include <new>

namespace voxlet {

std::unique_ptr<AudioPCMBuffer> AudioPCMBuffer::make(AudioFormat format, std::uint32_t frameCapacity) noexcept {
    if (format.channelCount == 0 || frameCapacity == 0) return nullptr;
    try {
        std::unique_ptr<AudioPCMBuffer> buffer(new AudioPCMBuffer());
        buffer->format_ = format;
        buffer->frameCapacity_ = frameCapacity;
        buffer->storage_.assign(static_cast<std::size_t>(frameCapacity) * format.channelCount, 0.0f);
        for (std::uint32_t c = 0; c < format.channelCount; ++c) {
            float* start = buffer->storage_.data() + static_cast<std::size_t>(c) * frameCapacity;
            buffer->pointers_.push_back(start);
            buffer->constPointers_.push_back(start);
        }
        return buffer;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

std::uint32_t AudioPCMBuffer::assignInterleaved(const float* interleaved, std::uint32_t frames) noexcept {
    const std::uint32_t count = frames < frameCapacity_ ? frames : frameCapacity_;
    const std::uint32_t channels = format_.channelCount;
    if (channels == 1) {
        const float* end = interleaved + count;
        float* out = pointers_[0];
        while (interleaved != end) *out++ = *interleaved++;
    } else {
        for (std::uint32_t f = 0; f < count; ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) pointers_[c][f] = interleaved[f * channels + c];
        }
    }
    frameLength_ = count;
    return count;
}

} // namespace voxlet
