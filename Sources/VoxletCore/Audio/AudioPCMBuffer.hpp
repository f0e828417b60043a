#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace voxlet {

// A stream format of the audio graph: 32-bit float samples at a rate, on a
// number of channels. Buffers keep one array per channel; the capture tap
// delivers interleaved frames (AudioBufferView).
struct VOXLET_CORE_EXPORT AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Frames as the sound server hands them over: interleaved, not owned.
struct VOXLET_CORE_EXPORT AudioBufferView {
    AudioFormat format;
    std::uint32_t frameLength = 0;
    const float* interleaved = nullptr;
};

// A buffer of float samples, one array per channel, with a fixed capacity.
class VOXLET_CORE_EXPORT AudioPCMBuffer {
public:
    // How capture buffers are made; tests replace it to make allocation fail.
    using Allocator = std::function<std::unique_ptr<AudioPCMBuffer>(AudioFormat, std::uint32_t)>;

    // None when the format has no channels, the capacity is 0 or memory runs out.
    static std::unique_ptr<AudioPCMBuffer> make(AudioFormat format, std::uint32_t frameCapacity) noexcept;

    const AudioFormat& format() const noexcept { return format_; }
    std::uint32_t frameCapacity() const noexcept { return frameCapacity_; }
    std::uint32_t frameLength() const noexcept { return frameLength_; }
    void setFrameLength(std::uint32_t frames) noexcept { frameLength_ = frames <= frameCapacity_ ? frames : frameCapacity_; }

    float* channel(std::uint32_t index) noexcept { return pointers_[index]; }
    const float* channel(std::uint32_t index) const noexcept { return pointers_[index]; }
    std::span<const float* const> channels() const noexcept { return {constPointers_.data(), constPointers_.size()}; }

    // Interleaved frames, channel by channel; the frames that fit.
    std::uint32_t assignInterleaved(const float* interleaved, std::uint32_t frames) noexcept;

private:
    AudioPCMBuffer() = default;
    AudioFormat format_;
    std::uint32_t frameCapacity_ = 0;
    std::uint32_t frameLength_ = 0;
    std::vector<float> storage_;
    std::vector<float*> pointers_;
    std::vector<const float*> constPointers_;
};

} // namespace voxlet
