#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace voxlet {

// A 32-bit float onnxruntime tensor that owns its values. Copies share one
// tensor and one buffer (they are never copied or changed), so a voice's
// tensors can be handed to every synthesis call.
class VOXLET_CORE_EXPORT OrtFloatTensor {
public:
    // A tensor of `dims` over `values`; throws voxlet::Error (domain
    // "ONNXRuntime") when onnxruntime refuses it. The caller checks that the
    // values cover the shape.
    OrtFloatTensor(std::vector<float> values, std::vector<std::int64_t> dims);

    std::span<const float> values() const noexcept;
    const std::vector<std::int64_t>& shape() const noexcept;

    // The values with their onnxruntime tensor. Defined in the core's
    // private "Onnx/detail/OrtTensorValue.hpp", where the inference code
    // reads the tensor, so no onnxruntime type appears here.
    struct Holder;
    const Holder& holder() const noexcept { return *holder_; }

private:
    std::shared_ptr<const Holder> holder_;
};

} // namespace voxlet
