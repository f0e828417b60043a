#include "VoxletCore/Onnx/TensorUtils.hpp"

#include "Base/Error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace voxlet {

std::vector<float> extractFloats(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % sizeof(float) != 0) {
        throw Error("TensorUtils", 6,
                    fmt::format("Data size ({}) is not a multiple of Float size ({})", bytes.size(), sizeof(float)));
    }
    std::vector<float> floats(bytes.size() / sizeof(float));
    if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), bytes.size());
    return floats;
}

Mask getTextMask(const std::vector<std::int64_t>& lengths) { return lengthToMask(lengths); }

namespace {

std::int64_t chunksOf(std::int64_t length, std::int64_t chunk) { return (length + chunk - 1) / chunk; }

} // namespace

Mask getLatentMask(const std::vector<std::int64_t>& waveformLengths, std::int64_t baseChunkSize,
                   std::int64_t chunkCompressFactor) {
    if (waveformLengths.empty()) return {};
    const std::int64_t chunk = std::max<std::int64_t>(baseChunkSize * chunkCompressFactor, 1);
    std::vector<std::int64_t> latentLengths;
    latentLengths.reserve(waveformLengths.size());
    for (const std::int64_t length : waveformLengths) latentLengths.push_back(chunksOf(length, chunk));
    return lengthToMask(latentLengths, *std::max_element(latentLengths.begin(), latentLengths.end()));
}

NoisyLatent sampleNoisyLatent(const std::vector<float>& duration, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim) {
    NoisyLatent result;
    if (duration.empty()) return result;
    const std::int64_t chunkSize = std::max<std::int64_t>(baseChunkSize * chunkCompress, 1);
    const std::int64_t channels = std::max<std::int64_t>(latentDim * chunkCompress, 0);
    // Lengths in samples, truncated toward zero as 32-bit float products.
    const auto samplesOf = [&](float seconds) -> std::int64_t {
        if (!std::isfinite(seconds) || seconds <= 0) return 0;
        const float samples = seconds * static_cast<float>(sampleRate);
        if (!std::isfinite(samples) || samples >= static_cast<float>(kMaxMaskLength) * static_cast<float>(chunkSize)) {
            return kMaxMaskLength * chunkSize;
        }
        return static_cast<std::int64_t>(samples);
    };
    float maxDuration = 0;
    for (const float d : duration) {
        if (std::isfinite(d)) maxDuration = std::max(maxDuration, d);
    }
    const std::int64_t wavLenMax = samplesOf(maxDuration);
    const std::int64_t latentLen = std::max<std::int64_t>(chunksOf(wavLenMax, chunkSize), 1);
    constexpr std::int64_t maxValues = std::int64_t{1} << 28;
    const auto batch = static_cast<std::int64_t>(duration.size());
    if (channels > 0 && (latentLen > maxValues / channels || batch > maxValues / (channels * latentLen))) {
        throw Error("TensorUtils", 7, "Latent too large");
    }

    std::vector<std::int64_t> latentLengths;
    latentLengths.reserve(duration.size());
    for (const float d : duration) latentLengths.push_back(chunksOf(samplesOf(d), chunkSize));
    result.latentMask = lengthToMask(latentLengths, latentLen);

    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint32_t> draw(0, 1U << 24);
    constexpr float scale = 1.0F / static_cast<float>(1U << 24);
    result.noisyLatent.resize(duration.size());
    for (std::size_t b = 0; b < duration.size(); ++b) {
        const auto& maskRow = result.latentMask[b][0];
        auto& item = result.noisyLatent[b];
        item.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(latentLen)));
        for (auto& row : item) {
            for (std::size_t k = 0; k < row.size(); ++k) {
                const float u1 = 0.9999F * static_cast<float>(draw(generator)) * scale + 0.0001F;
                const float u2 = static_cast<float>(draw(generator)) * scale;
                const float value = std::sqrt(-2.0F * std::log(u1)) * std::cos(6.283185F * u2);
                row[k] = value * maskRow[k];
            }
        }
    }
    return result;
}

} // namespace voxlet
