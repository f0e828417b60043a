#pragma once

#include "VoxletCore/Export.hpp"

namespace voxlet {

// The numbers and rules of reading aloud, as pure functions.
namespace TTSSpeakingPolicy {

// The time-pitch unit's rate that makes audio synthesised at `synthesisSpeed`
// play at the requested speed: a non-finite request counts as 1.05, a finite
// one is clamped to [0.5, 2]; the synthesis speed counts as at least 0.01.
VOXLET_CORE_EXPORT float livePlaybackRate(float effectiveRequested, float synthesisSpeed);

} // namespace TTSSpeakingPolicy

} // namespace voxlet
