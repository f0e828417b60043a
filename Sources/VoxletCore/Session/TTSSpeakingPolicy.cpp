#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Synthesis/PCMTimeStretcher.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace voxlet {

namespace TTSSpeakingPolicy {

namespace {

// The float form of the one play-speed clamp: a float in range comes back
// through double unchanged.
float clampedRequest(float requested) { return static_cast<float>(Constants::Audio::clampPlaySpeed(requested)); }

bool isWhiteSpace(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::u32string_view sentenceTerminators() { return U".!?\u2026\u3002\uFF01\uFF1F"; }
std::u32string_view clauseDelimiters() { return U";:\u2014\u2013"; }
std::u32string_view commaSeparators() { return U",\u3001"; }
std::u32string_view trailingQuotes() {
    return U"\"'\u201C\u201D\u2018\u2019)\uFF09]}\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";
}

SpeedPlan speedPlan(float requested) {
    // A non-finite request clamps to the default speed, which lies inside
    // the synthesiser's range: it plays at the identity rate.
    const float clamped = clampedRequest(requested);
    constexpr auto synthesisRange = Constants::Audio::modelRecommendedSpeedRange;
    const float synthesis = std::clamp(clamped, synthesisRange.lowerBound, synthesisRange.upperBound);
    return SpeedPlan{clamped, synthesis, clamped / std::max(synthesis, 0.01f)};
}

float livePlaybackRate(float effectiveRequested, float synthesisSpeed) {
    const float requested = clampedRequest(effectiveRequested);
    // A NaN synthesis speed also counts as the floor.
    const float synthesis = synthesisSpeed >= 0.01f ? synthesisSpeed : 0.01f;
    return requested / synthesis;
}

double steppedPlaySpeed(double from, std::int64_t deltaSteps) {
    const double sum = from + static_cast<double>(deltaSteps) * playSpeedStep;
    return Constants::Audio::clampPlaySpeed(sum);
}

std::string formatPlaySpeedLabel(double speed) {
    const double value = Constants::Audio::clampPlaySpeed(speed);
    const double tenths = value * 10;
    const bool onATenth = std::fabs(tenths - std::round(tenths)) < 0.001;
    char text[32];
    std::snprintf(text, sizeof text, onATenth ? "%.1f\u00D7" : "%.2f\u00D7", value);
    return text;
}

bool shouldPreparePlaybackOffMainActor(float playSpeed) { return speedPlan(playSpeed).needsPlaybackTimeStretch(); }

std::vector<float> applyBoundaryFade(std::vector<float> samples, std::int64_t sampleRate, std::int64_t fadeMilliseconds) {
    if (samples.empty() || fadeMilliseconds <= 0 || sampleRate <= 0) return samples;
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t length = std::min(sampleRate * fadeMilliseconds / 1000, count / 2);
    for (std::int64_t k = 0; k < length; ++k) {
        const float gain = static_cast<float>(k) / static_cast<float>(length);
        samples[static_cast<std::size_t>(k)] *= gain;
        samples[static_cast<std::size_t>(count - 1 - k)] *= gain;
    }
    return samples;
}

float contextualSilenceDuration(const std::optional<std::string>& after) {
    if (!after) return 0;
    const std::u32string scalars = decodeUTF8(*after);
    std::size_t end = scalars.size();
    while (end > 0 && (isWhiteSpace(scalars[end - 1]) || trailingQuotes().find(scalars[end - 1]) != std::u32string_view::npos)) {
        --end;
    }
    if (end == 0) return 0;
    const char32_t last = scalars[end - 1];
    if (sentenceTerminators().find(last) != std::u32string_view::npos) return sentencePause;
    if (clauseDelimiters().find(last) != std::u32string_view::npos) return clausePause;
    if (commaSeparators().find(last) != std::u32string_view::npos) return commaPause;
    return 0;
}

std::int64_t playbackPrerollSampleCount(std::int64_t sampleRate, std::int64_t prerollMilliseconds) {
    return sampleRate > 0 && prerollMilliseconds > 0 ? sampleRate * prerollMilliseconds / 1000 : 0;
}

std::vector<float> silentPlaybackPrerollPCM(std::int64_t sampleRate, std::int64_t prerollMilliseconds) {
    return std::vector<float>(static_cast<std::size_t>(playbackPrerollSampleCount(sampleRate, prerollMilliseconds)), 0.0f);
}

std::vector<float> pcmWithPlaybackPreroll(std::vector<float> samples, std::int64_t sampleRate,
                                          std::int64_t prerollMilliseconds) {
    const std::int64_t count = playbackPrerollSampleCount(sampleRate, prerollMilliseconds);
    if (count <= 0) return samples;
    samples.insert(samples.begin(), static_cast<std::size_t>(count), 0.0f);
    return samples;
}

std::vector<float> pcmWithLeadingSilence(std::vector<float> samples, std::int64_t chunkIndex, float silenceDuration,
                                         std::int64_t sampleRate, bool enableSilencePadding) {
    if (!enableSilencePadding || chunkIndex <= 0 || !(silenceDuration > 0)) return samples;
    const float product = silenceDuration * static_cast<float>(sampleRate);
    if (!(product >= 1)) return samples;
    samples.insert(samples.begin(), static_cast<std::size_t>(static_cast<std::int64_t>(product)), 0.0f);
    return samples;
}

std::vector<float> pcmForScheduledPlayback(std::vector<float> samples, std::int64_t chunkIndex, std::int64_t sampleRate,
                                           bool graphAlreadyPrimed, const std::optional<std::string>& previousChunkText,
                                           std::optional<float> silenceDuration, bool enableSilencePadding,
                                           std::int64_t prerollMilliseconds) {
    samples = applyBoundaryFade(std::move(samples), sampleRate, 3);
    if (chunkIndex != 0) {
        const float pause = silenceDuration ? *silenceDuration : contextualSilenceDuration(previousChunkText);
        return pcmWithLeadingSilence(std::move(samples), chunkIndex, pause, sampleRate, enableSilencePadding);
    }
    if (!graphAlreadyPrimed) return pcmWithPlaybackPreroll(std::move(samples), sampleRate, prerollMilliseconds);
    return samples;
}

std::vector<float> speechPCMReadyForSchedule(std::vector<float> samples, float playSpeed, double sampleRate,
                                             std::int64_t chunkIndex, bool graphAlreadyPrimed,
                                             const std::optional<std::string>& previousChunkText,
                                             std::optional<float> silenceDuration, bool enableSilencePadding,
                                             std::int64_t prerollMilliseconds) {
    const SpeedPlan plan = speedPlan(playSpeed);
    if (plan.needsPlaybackTimeStretch()) samples = PCMTimeStretcher::stretch(samples, sampleRate, plan.playbackRate);
    // A rate that is not a finite whole-number range of Hz shapes as 0 Hz,
    // which leaves the samples without fade, pause or preroll.
    const std::int64_t rate =
        std::isfinite(sampleRate) && sampleRate >= 0 && sampleRate < 9.0e18 ? static_cast<std::int64_t>(sampleRate) : 0;
    return pcmForScheduledPlayback(std::move(samples), chunkIndex, rate, graphAlreadyPrimed, previousChunkText,
                                   silenceDuration, enableSilencePadding, prerollMilliseconds);
}

std::int64_t referenceInterChunkSilenceSampleCount(float silenceDuration, std::int64_t sampleRate, std::int64_t chunkCount) {
    if (chunkCount <= 1 || !(silenceDuration > 0)) return 0;
    return static_cast<std::int64_t>(silenceDuration * static_cast<float>(sampleRate)) * (chunkCount - 1);
}

std::int64_t voxletInterChunkSilenceSampleCount(float silenceDuration, std::int64_t sampleRate, std::int64_t chunkCount,
                                                bool enableSilencePadding) {
    return enableSilencePadding ? referenceInterChunkSilenceSampleCount(silenceDuration, sampleRate, chunkCount) : 0;
}

bool shouldConsumePrefetch(std::optional<std::int64_t> storedChunkIndex, std::int64_t currentChunkIndex) {
    return storedChunkIndex && *storedChunkIndex == currentChunkIndex;
}

bool shouldStorePrefetch(std::uint64_t speakGeneration, std::uint64_t capturedGeneration, std::int64_t currentChunkIndex,
                         std::int64_t nextChunkIndex, bool stateIsSpeaking) {
    return stateIsSpeaking && speakGeneration == capturedGeneration && nextChunkIndex == currentChunkIndex + 1;
}

bool shouldSchedulePlaybackPreroll(bool engineWasRunning) { return !engineWasRunning; }

} // namespace TTSSpeakingPolicy

std::optional<TTSQualityPreset> TTSQualityPreset::fromRawValue(std::int64_t rawValue) noexcept {
    switch (rawValue) {
    case 2: return TTSQualityPreset(fast);
    case 8: return TTSQualityPreset(balanced);
    case 10: return TTSQualityPreset(quality);
    default: return std::nullopt;
    }
}

const std::vector<TTSQualityPreset>& TTSQualityPreset::allCases() {
    static const std::vector<TTSQualityPreset> cases{fast, balanced, quality};
    return cases;
}

TTSQualityPreset TTSQualityPreset::nearest(std::int64_t steps) noexcept {
    if (steps < 5) return fast;
    if (steps < 10) return balanced;
    return quality;
}

std::string TTSQualityPreset::displayName() const {
    switch (value_) {
    case Case::fast: return "Fast";
    case Case::balanced: return "Balanced";
    case Case::quality: return "Quality";
    }
    return {};
}

std::string TTSQualityPreset::caption() const {
    switch (value_) {
    case Case::fast: return "Less delay.";
    case Case::balanced: return "Default.";
    case Case::quality: return "Slightly clearer on long passages.";
    }
    return {};
}

} // namespace voxlet
