#pragma once

// The onnxruntime sessions of the Parakeet engine and the tensors it feeds
// them, for the core's own code, its tests and benchmarks.

#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"
#include "VoxletCore/Onnx/detail/OnnxRuntime.hpp"

#include <set>
#include <span>
#include <string>
#include <vector>

namespace voxlet {

struct ParakeetOnnxEngine::Sessions {
    struct Loaded {
        mutable Ort::Session session;
        std::set<std::string> outputNames;
    };
    Loaded feature;
    Loaded encoder;
    Loaded decoderJoint;
};

namespace detail {

// "waveforms" [1, N]; code 12 "Empty audio" for no samples.
std::unique_ptr<OwnedTensor<float>> prepareWaveforms(std::span<const float> samples);
// "targets" [1, U]; code 13 "Empty targets" for none.
std::unique_ptr<OwnedTensor<std::int32_t>> prepareTargets(const std::vector<std::int32_t>& targets);
// A state [2, 1, 640]; code 14 "Decoder state size mismatch" for any other length.
std::unique_ptr<OwnedTensor<float>> prepareState(const std::vector<float>& state);

// The float values of a tensor output, their count taken from its shape
// with overflow checks; throws the given engine error when the output is no
// float tensor or its shape cannot be counted.
std::vector<float> floatsOf(const Ort::Value& value, int code, const char* description);

// The engine's errors.
Error parakeetError(int code, std::string description);

} // namespace detail

} // namespace voxlet
