#include "VoxletCore/Synthesis/TTSSpeakingPolicy.hpp"

#include <algorithm>
#include <cmath>

namespace voxlet::TTSSpeakingPolicy {

float livePlaybackRate(float effectiveRequested, float synthesisSpeed) {
    const float requested = std::isfinite(effectiveRequested) ? std::clamp(effectiveRequested, 0.5f, 2.0f) : 1.05f;
    // A NaN synthesis speed also counts as the floor.
    const float synthesis = synthesisSpeed >= 0.01f ? synthesisSpeed : 0.01f;
    return requested / synthesis;
}

} // namespace voxlet::TTSSpeakingPolicy
