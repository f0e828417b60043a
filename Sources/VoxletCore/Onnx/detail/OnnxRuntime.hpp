#pragma once

// The onnxruntime side of the recogniser, for the core's own code and its
// tests (onnxruntime is a private dependency of the core).

#include "Base/Error.hpp"
#include "VoxletCore/Onnx/OnnxEnvironment.hpp"

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace voxlet {

struct OnnxEnvironment::Environment {
    Ort::Env env;
};

namespace detail {

inline Error ortError(const Ort::Exception& error) {
    return Error("ONNXRuntime", static_cast<int>(error.GetOrtErrorCode()), error.what());
}

// The number of elements of a shape read from a model, or none when a
// dimension is negative or the product overflows `limit`. A model's shapes
// are outside data: they are checked before they size a buffer.
inline bool checkedElementCount(std::span<const std::int64_t> shape, std::size_t& count,
                                std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float)) {
    std::size_t total = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) return false;
        const auto d = static_cast<std::uint64_t>(dimension);
        if (d != 0 && total > limit / d) return false;
        total *= static_cast<std::size_t>(d);
    }
    count = total;
    return true;
}

// A tensor over `values`, which must outlive it; the memory is the caller's.
template <class T>
Ort::Value tensorOver(std::vector<T>& values, std::span<const std::int64_t> shape) {
    static const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return Ort::Value::CreateTensor<T>(memory, values.data(), values.size(), shape.data(), shape.size());
}

// Values with their shape, kept together so the tensor over them lives no
// longer than they do.
template <class T>
struct OwnedTensor {
    std::vector<T> values;
    std::vector<std::int64_t> shape;
    Ort::Value value{nullptr};

    OwnedTensor(std::vector<T> v, std::vector<std::int64_t> s) : values(std::move(v)), shape(std::move(s)) {
        value = tensorOver(values, shape);
    }
    OwnedTensor(OwnedTensor&&) = delete;
};

} // namespace detail

} // namespace voxlet
