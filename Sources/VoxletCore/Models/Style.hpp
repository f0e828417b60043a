#pragma once

#include "VoxletCore/Export.hpp"
#include "VoxletCore/Onnx/OrtFloatTensor.hpp"

#include <utility>

namespace voxlet {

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
