#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace voxlet {

// The audio side of "tts.json".
struct VOXLET_CORE_EXPORT SupertonicAEConfig {
    std::int64_t sampleRate = 0;    // "sample_rate": Hz of the vocoder's output
    std::int64_t baseChunkSize = 0; // "base_chunk_size": samples per latent frame before compression

    friend bool operator==(const SupertonicAEConfig&, const SupertonicAEConfig&) = default;
};

// The text-to-latent side of "tts.json".
struct VOXLET_CORE_EXPORT SupertonicTTLConfig {
    std::int64_t chunkCompressFactor = 0; // "chunk_compress_factor"
    std::int64_t latentDim = 0;           // "latent_dim": channels before compression

    friend bool operator==(const SupertonicTTLConfig&, const SupertonicTTLConfig&) = default;
};

// The synthesiser's "tts.json"; keys other than the six read here are ignored.
struct VOXLET_CORE_EXPORT SupertonicConfig {
    SupertonicAEConfig audioEncoder; // "ae"
    SupertonicTTLConfig textToLatent; // "ttl"

    // The largest of each number that a model folder may give: the sizes
    // below stay far inside 32-bit integers and a sample count of the
    // longest accepted duration fits too.
    static constexpr std::int64_t maximumSampleRate = 384000;
    static constexpr std::int64_t maximumFrameSize = std::int64_t{1} << 20;
    static constexpr std::int64_t maximumLatentChannels = std::int64_t{1} << 16;

    // Samples per latent frame: baseChunkSize x chunkCompressFactor.
    std::int64_t frameSize() const noexcept { return audioEncoder.baseChunkSize * textToLatent.chunkCompressFactor; }
    // Latent channels: latentDim x chunkCompressFactor.
    std::int64_t latentChannels() const noexcept { return textToLatent.latentDim * textToLatent.chunkCompressFactor; }

    // Decodes "tts.json": DecodingError for a missing key or a value that is
    // no whole number. The numbers come from a downloaded file and size
    // every buffer of a synthesis, so each must be positive and the derived
    // sizes must stay within the maximums above; otherwise a DecodingError
    // (dataCorrupted) names the offending value.
    static SupertonicConfig decode(std::string_view json);
    std::string encode() const;

    friend bool operator==(const SupertonicConfig&, const SupertonicConfig&) = default;
};

} // namespace voxlet
