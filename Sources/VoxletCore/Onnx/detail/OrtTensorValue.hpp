#pragma once

// The onnxruntime side of a voice's tensors, for the core's own synthesis
// code and its tests (onnxruntime is a private dependency of the core).

#include "VoxletCore/Onnx/OrtFloatTensor.hpp"

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <vector>

namespace voxlet {

struct OrtFloatTensor::Holder {
    std::vector<float> values;
    std::vector<std::int64_t> dims;
    // A tensor over `values`, which it does not own.
    Ort::Value value{nullptr};
};

namespace detail {

// The tensor as onnxruntime takes it; it lives as long as any copy of `tensor`.
inline const Ort::Value& ortValue(const OrtFloatTensor& tensor) noexcept { return tensor.holder().value; }

} // namespace detail

} // namespace voxlet
