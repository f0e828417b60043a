#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// The numbers and rules of reading aloud, as pure functions.
namespace TTSSpeakingPolicy {

// How a requested playing speed is split between the synthesiser and the
// live time-pitch unit.
struct VOXLET_CORE_EXPORT SpeedPlan {
    float requested = static_cast<float>(Constants::Defaults::playSpeed);
    float synthesisSpeed = static_cast<float>(Constants::Defaults::playSpeed);
    float playbackRate = 1.0f;

    bool needsPlaybackTimeStretch() const noexcept { return std::fabs(playbackRate - 1.0f) > 0.001f; }
    friend bool operator==(const SpeedPlan&, const SpeedPlan&) = default;
};

inline constexpr double playSpeedStep = 0.1;
inline constexpr float sentencePause = 0.10f;
inline constexpr float clausePause = 0.05f;
inline constexpr float commaPause = 0.015f;

// The marks that decide the pause after a chunk, and the closing quotes and
// brackets skipped while looking for the last one (Unicode scalars).
VOXLET_CORE_EXPORT std::u32string_view sentenceTerminators();
VOXLET_CORE_EXPORT std::u32string_view clauseDelimiters();
VOXLET_CORE_EXPORT std::u32string_view commaSeparators();
VOXLET_CORE_EXPORT std::u32string_view trailingQuotes();

// The request clamped by Constants::Audio::clampPlaySpeed (so a non-finite
// one gives (1.05, 1.05, 1)), the synthesiser's share clamped to the model's
// recommended range [0.9, 1.2], and the rest left to the time-pitch unit.
VOXLET_CORE_EXPORT SpeedPlan speedPlan(float requested);

// The time-pitch unit's rate that makes audio synthesised at `synthesisSpeed`
// play at the requested speed, clamped by Constants::Audio::clampPlaySpeed
// (a non-finite request counts as 1.05); the synthesis speed counts as at
// least 0.01.
VOXLET_CORE_EXPORT float livePlaybackRate(float effectiveRequested, float synthesisSpeed);

// The speed moved by `deltaSteps` steps of 0.1, clamped by
// Constants::Audio::clampPlaySpeed ([0.5, 2]; 1.05 when the sum is not finite).
VOXLET_CORE_EXPORT double steppedPlaySpeed(double from, std::int64_t deltaSteps);

// "1.0×" on a tenth, else "1.05×"; the speed clamped as above.
VOXLET_CORE_EXPORT std::string formatPlaySpeedLabel(double speed);

VOXLET_CORE_EXPORT bool shouldPreparePlaybackOffMainActor(float playSpeed);

// Linear fades over the first and last fadeMilliseconds (at most half the
// samples each): the end samples become 0.
VOXLET_CORE_EXPORT std::vector<float> applyBoundaryFade(std::vector<float> samples, std::int64_t sampleRate,
                                                        std::int64_t fadeMilliseconds);

// The pause after a chunk, from its last mark past closing quotes and white
// space: 0.10 s after a sentence, 0.05 s after a clause, 0.015 s after a
// comma, else 0. Linear in the text's length.
VOXLET_CORE_EXPORT float contextualSilenceDuration(const std::optional<std::string>& after);

VOXLET_CORE_EXPORT std::int64_t playbackPrerollSampleCount(std::int64_t sampleRate, std::int64_t prerollMilliseconds);
VOXLET_CORE_EXPORT std::vector<float> silentPlaybackPrerollPCM(std::int64_t sampleRate, std::int64_t prerollMilliseconds);
VOXLET_CORE_EXPORT std::vector<float> pcmWithPlaybackPreroll(std::vector<float> samples, std::int64_t sampleRate,
                                                             std::int64_t prerollMilliseconds);
// Int(silenceDuration x sampleRate) zeros in front of every chunk but the
// first, when padding is on.
VOXLET_CORE_EXPORT std::vector<float> pcmWithLeadingSilence(std::vector<float> samples, std::int64_t chunkIndex,
                                                            float silenceDuration, std::int64_t sampleRate,
                                                            bool enableSilencePadding);
// The shaping of a chunk before it is scheduled: a 3 ms boundary fade, then
// the pause before every chunk but the first (the given one, else the one
// after the previous chunk's text), or the silent preroll before the first
// when the graph is not primed yet.
VOXLET_CORE_EXPORT std::vector<float> pcmForScheduledPlayback(std::vector<float> samples, std::int64_t chunkIndex,
                                                              std::int64_t sampleRate, bool graphAlreadyPrimed,
                                                              const std::optional<std::string>& previousChunkText,
                                                              std::optional<float> silenceDuration,
                                                              bool enableSilencePadding, std::int64_t prerollMilliseconds);
// The samples stretched offline to the playback rate of `playSpeed`'s plan
// when that plan needs a time stretch, then shaped as
// `pcmForScheduledPlayback` does at the whole-number sample rate. Throws the
// stretcher's PCMTimeStretcher::StretchError.
VOXLET_CORE_EXPORT std::vector<float> speechPCMReadyForSchedule(std::vector<float> samples, float playSpeed,
                                                                double sampleRate, std::int64_t chunkIndex,
                                                                bool graphAlreadyPrimed,
                                                                const std::optional<std::string>& previousChunkText,
                                                                std::optional<float> silenceDuration,
                                                                bool enableSilencePadding,
                                                                std::int64_t prerollMilliseconds);

VOXLET_CORE_EXPORT std::int64_t referenceInterChunkSilenceSampleCount(float silenceDuration, std::int64_t sampleRate,
                                                                      std::int64_t chunkCount);
VOXLET_CORE_EXPORT std::int64_t voxletInterChunkSilenceSampleCount(float silenceDuration, std::int64_t sampleRate,
                                                                   std::int64_t chunkCount, bool enableSilencePadding);

VOXLET_CORE_EXPORT bool shouldConsumePrefetch(std::optional<std::int64_t> storedChunkIndex, std::int64_t currentChunkIndex);
VOXLET_CORE_EXPORT bool shouldStorePrefetch(std::uint64_t speakGeneration, std::uint64_t capturedGeneration,
                                            std::int64_t currentChunkIndex, std::int64_t nextChunkIndex,
                                            bool stateIsSpeaking);
VOXLET_CORE_EXPORT bool shouldSchedulePlaybackPreroll(bool engineWasRunning);

} // namespace TTSSpeakingPolicy

// The three denoising step counts the user chooses between.
class VOXLET_CORE_EXPORT TTSQualityPreset {
public:
    enum class Case : std::int64_t { fast = 2, balanced = 8, quality = 10 };
    static constexpr Case fast = Case::fast;
    static constexpr Case balanced = Case::balanced;
    static constexpr Case quality = Case::quality;

    constexpr TTSQualityPreset(Case value) noexcept : value_(value) {}
    // Only 2, 8 and 10.
    static std::optional<TTSQualityPreset> fromRawValue(std::int64_t rawValue) noexcept;
    static const std::vector<TTSQualityPreset>& allCases();
    // Below 5 fast, 5 to 9 balanced, 10 and more quality.
    static TTSQualityPreset nearest(std::int64_t steps) noexcept;
    // Every step count snapped to 2, 8 or 10.
    static std::int64_t normalizedSteps(std::int64_t steps) noexcept { return nearest(steps).rawValue(); }

    constexpr std::int64_t rawValue() const noexcept { return static_cast<std::int64_t>(value_); }
    constexpr std::int64_t id() const noexcept { return rawValue(); }
    constexpr Case value() const noexcept { return value_; }
    std::string displayName() const;
    std::string caption() const;

    friend constexpr bool operator==(TTSQualityPreset, TTSQualityPreset) = default;

private:
    Case value_;
};

} // namespace voxlet
