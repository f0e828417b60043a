#include "VoxletCore/Synthesis/SupertonicConfig.hpp"

#include "VoxletCore/Extensions/detail/JSONReading.hpp"

#include <fmt/format.h>

namespace voxlet {

namespace {

std::int64_t positiveAtMost(const json::Value& object, const std::string& key, const std::string& path,
                            std::int64_t maximum) {
    const std::string valuePath = json::joinPath(path, key);
    const std::int64_t value = json::int64(json::member(object, key, path), valuePath);
    if (value <= 0 || value > maximum) {
        throw DecodingError::dataCorrupted(
            valuePath, fmt::format("{} is {}; it must be positive and at most {}.", valuePath, value, maximum));
    }
    return value;
}

} // namespace

SupertonicConfig SupertonicConfig::decode(std::string_view text) {
    const json::Value root = json::parse(text);
    const json::Value& ae = json::member(root, "ae", "");
    const json::Value& ttl = json::member(root, "ttl", "");
    SupertonicConfig config;
    // Each factor is bounded first, so the products below cannot overflow.
    config.audioEncoder.sampleRate = positiveAtMost(ae, "sample_rate", "ae", maximumSampleRate);
    config.audioEncoder.baseChunkSize = positiveAtMost(ae, "base_chunk_size", "ae", maximumFrameSize);
    config.textToLatent.chunkCompressFactor = positiveAtMost(ttl, "chunk_compress_factor", "ttl", maximumFrameSize);
    config.textToLatent.latentDim = positiveAtMost(ttl, "latent_dim", "ttl", maximumLatentChannels);
    if (config.frameSize() > maximumFrameSize) {
        throw DecodingError::dataCorrupted(
            "ae.base_chunk_size", fmt::format("base_chunk_size x chunk_compress_factor is {}; at most {} fits.",
                                              config.frameSize(), maximumFrameSize));
    }
    if (config.latentChannels() > maximumLatentChannels) {
        throw DecodingError::dataCorrupted(
            "ttl.latent_dim", fmt::format("latent_dim x chunk_compress_factor is {}; at most {} fits.",
                                          config.latentChannels(), maximumLatentChannels));
    }
    return config;
}

std::string SupertonicConfig::encode() const {
    json::Value root;
    root["ae"]["sample_rate"] = audioEncoder.sampleRate;
    root["ae"]["base_chunk_size"] = audioEncoder.baseChunkSize;
    root["ttl"]["chunk_compress_factor"] = textToLatent.chunkCompressFactor;
    root["ttl"]["latent_dim"] = textToLatent.latentDim;
    return root.dump();
}

} // namespace voxlet
