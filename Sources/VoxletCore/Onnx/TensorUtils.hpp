#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Onnx/LengthToMask.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace voxlet {

// Tensor bytes to 32-bit floats in native (little-endian) order. Throws
// voxlet::Error (domain "TensorUtils", code 6) when the byte count is not a
// multiple of 4.
VOXLET_CORE_EXPORT std::vector<float> extractFloats(std::span<const std::uint8_t> bytes);

// A copy of the values' raw bytes, as a tensor is built from them.
template <class T>
std::vector<std::uint8_t> ortTensorNSMutableData(std::span<const T> values) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<std::uint8_t> bytes(values.size_bytes());
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}
template <class T>
std::vector<std::uint8_t> ortTensorNSMutableData(const std::vector<T>& values) {
    return ortTensorNSMutableData(std::span<const T>(values));
}

using Mask = std::vector<std::vector<std::vector<float>>>;

// lengthToMask of the lengths, padded to the largest.
VOXLET_CORE_EXPORT Mask getTextMask(const std::vector<std::int64_t>& lengths);

// The latent mask of waveform lengths (in samples): each latent length is the
// number of whole or partial chunks of baseChunkSize x chunkCompressFactor
// samples, padded to the largest.
VOXLET_CORE_EXPORT Mask getLatentMask(const std::vector<std::int64_t>& waveformLengths, std::int64_t baseChunkSize,
                                      std::int64_t chunkCompressFactor);

struct VOXLET_CORE_EXPORT NoisyLatent {
    Mask noisyLatent; // [B][latentDim x chunkCompress][latentLen]
    Mask latentMask;  // [B][1][latentLen]
};

// The Gaussian starting point of the synthesiser's denoising for the given
// durations in seconds (one per batch item), masked past each item's own
// length. Not seeded: every call differs. A negative or non-finite duration
// counts as 0, and a latent that would exceed 2^28 values throws
// voxlet::Error (domain "TensorUtils", code 7) rather than size a huge buffer.
VOXLET_CORE_EXPORT NoisyLatent sampleNoisyLatent(const std::vector<float>& duration, std::int64_t sampleRate,
                                                 std::int64_t baseChunkSize, std::int64_t chunkCompress,
                                                 std::int64_t latentDim);

} // namespace voxlet
