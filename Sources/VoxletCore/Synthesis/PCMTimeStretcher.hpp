#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace voxlet {

// Changes the tempo of a block of mono samples offline, keeping the pitch:
// the samples and a silent tail go through the time-pitch stretcher faster
// than real time, and the loudest window of the expected length is kept.
namespace PCMTimeStretcher {

// Why a stretch failed. Errors of one case compare equal.
class VOXLET_CORE_EXPORT StretchError : public Error {
public:
    enum class Case : int { invalidFormat = 0, engineStartFailed = 1, manualRenderFailed = 2, emptyInput = 3 };

    explicit StretchError(Case value);
    Case value() const noexcept { return value_; }

    friend bool operator==(const StretchError& a, const StretchError& b) noexcept { return a.value_ == b.value_; }

private:
    Case value_;
};

inline constexpr float minimumRate = 1.0f / 32.0f;
inline constexpr float maximumRate = 32.0f;
// Frames handed to the stretcher and taken back per render call.
inline constexpr std::int64_t renderBlockFrames = 4096;
// The highest sample rate accepted; it bounds the silent tail's size.
inline constexpr double maximumSampleRate = 768000.0;

// The samples played `rate` times as fast (2 halves the length), with the
// pitch kept; the result has round(count / rate) samples, at least one.
// The rate is clamped to [1/32, 32]; within 0.001 of 1 the samples come back
// unchanged. Throws StretchError: emptyInput for no samples; invalidFormat
// for a sample rate that is not finite, not positive or above
// `maximumSampleRate`, a NaN rate, or more samples than a buffer holds (2^32 - 1);
// engineStartFailed when the stretcher cannot be set up; manualRenderFailed
// when it gives back fewer frames than it reported.
VOXLET_CORE_EXPORT std::vector<float> stretch(std::span<const float> samples, double sampleRate, float rate);

// The `length` samples whose energy, plus four times the energy of their
// last tenth, is highest (the earliest of equal windows); fewer samples than
// `length` are padded with zeros; a length below 1 gives none.
VOXLET_CORE_EXPORT std::vector<float> bestEnergyWindow(std::span<const float> samples, std::int64_t length);

} // namespace PCMTimeStretcher

} // namespace voxlet
