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
    // private "Synthesis/detail/OrtTensorValue.hpp", where the synthesis code
    // reads the tensor, so no onnxruntime type appears here.
    struct Holder;
    const Holder& holder() const noexcept { return *holder_; }

private:
    std::shared_ptr<const Holder> holder_;
};

// The voice as one synthesis call receives it.
class VOXLET_CORE_EXPORT Style {
public:
    Style(OrtFloatTensor ttl, OrtFloatTensor durationPredictor)
        : ttl_(std::move(ttl)), durationPredictor_(std::move(durationPredictor)) {}

    // Fed to the text encoder and the vector estimator as "style_ttl".
    const OrtFloatTensor& ttl() const noexcept { return ttl_; }
    // Fed to the duration predictor as "style_dp".
    const OrtFloatTensor& durationPredictor() const noexcept { return durationPredictor_; }

private:
    OrtFloatTensor ttl_;
    OrtFloatTensor durationPredictor_;
};

} // namespace voxlet
