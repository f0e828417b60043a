#pragma once

#include "Support/TestEnvironment.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace voxlet::test {

// The style of the tiny voice: what each voice file of a tiny models tree
// holds.
inline constexpr const char* tinyVoiceStyle =
    R"({"style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
        "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}})";

// The tiny generated synthesis models in "models/supertonic/onnx" below
// `root` (8 kHz, frames of 8 samples: every sample of a reading is the step
// count), without any voice.
inline void tinySynthesisOnnx(const std::filesystem::path& root) {
    const auto onnx = root / "models/supertonic/onnx";
    std::filesystem::create_directories(onnx);
    std::ofstream(onnx / "tts.json") << R"({"ae": {"sample_rate": 8000, "base_chunk_size": 4},
        "ttl": {"chunk_compress_factor": 2, "latent_dim": 3}})";
    {
        std::ofstream indexer(onnx / "unicode_indexer.json");
        indexer << "[";
        for (int v = 0; v < 0x3000; ++v) indexer << (v ? "," : "") << v;
        indexer << "]";
    }
    for (const auto& [from, to] : {std::pair{"supertonic-duration-predictor.onnx", "duration_predictor.onnx"},
                                   std::pair{"supertonic-text-encoder.onnx", "text_encoder.onnx"},
                                   std::pair{"supertonic-vector-estimator.onnx", "vector_estimator.onnx"},
                                   std::pair{"supertonic-vocoder.onnx", "vocoder.onnx"}}) {
        std::filesystem::copy_file(fixture(from), onnx / to, std::filesystem::copy_options::overwrite_existing);
    }
}

// A models tree of the tiny synthesis models with the tiny voice "T1".
inline std::filesystem::path tinySynthesisModels(const std::filesystem::path& root) {
    tinySynthesisOnnx(root);
    const auto voices = root / "models/supertonic/voice_styles";
    std::filesystem::create_directories(voices);
    std::ofstream(voices / "T1.json") << tinyVoiceStyle;
    return root;
}

} // namespace voxlet::test
