#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace voxlet {
namespace {

TEST(TTSSpeakingPolicy, LivePlaybackRateClampsTheRequestAndFloorsTheSynthesisSpeed) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float requested, synthesis, rate;
    };
    for (const auto& c : {Case{1.5f, 1.0f, 1.5f}, Case{1.05f, 1.05f, 1.0f}, Case{3.0f, 1.0f, 2.0f},
                          Case{0.1f, 1.0f, 0.5f}, Case{nan, 1.0f, 1.05f}, Case{inf, 1.0f, 1.05f},
                          Case{-inf, 1.0f, 1.05f}, Case{1.0f, 0.0f, 100.0f}, Case{1.0f, -2.0f, 100.0f},
                          Case{2.0f, 2.0f, 1.0f}}) {
        EXPECT_FLOAT_EQ(TTSSpeakingPolicy::livePlaybackRate(c.requested, c.synthesis), c.rate)
            << c.requested << " / " << c.synthesis;
    }
}

using namespace TTSSpeakingPolicy;

TEST(TTSSpeakingPolicy, SpeedPlanSplitsTheRequestBetweenSynthesisAndTimeStretch) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float requested, clamped, synthesis, rate;
        bool stretch;
    };
    for (const auto& c : {Case{1.5f, 1.5f, 1.2f, 1.25f, true}, Case{0.5f, 0.5f, 0.9f, 0.5555556f, true},
                          Case{2.0f, 2.0f, 1.2f, 1.6666666f, true}, Case{1.05f, 1.05f, 1.05f, 1.0f, false},
                          Case{nan, 1.05f, 1.05f, 1.0f, false}, Case{inf, 1.05f, 1.05f, 1.0f, false},
                          Case{0.3f, 0.5f, 0.9f, 0.5555556f, true}, Case{1.1f, 1.1f, 1.1f, 1.0f, false}}) {
        const SpeedPlan plan = speedPlan(c.requested);
        EXPECT_FLOAT_EQ(plan.requested, c.clamped) << c.requested;
        EXPECT_FLOAT_EQ(plan.synthesisSpeed, c.synthesis) << c.requested;
        EXPECT_FLOAT_EQ(plan.playbackRate, c.rate) << c.requested;
        EXPECT_EQ(plan.needsPlaybackTimeStretch(), c.stretch) << c.requested;
        EXPECT_EQ(shouldPreparePlaybackOffMainActor(c.requested), c.stretch) << c.requested;
    }
}

TEST(TTSSpeakingPolicy, SteppedSpeedsAndLabels) {
    EXPECT_DOUBLE_EQ(steppedPlaySpeed(1.95, 2), 2.0);
    EXPECT_DOUBLE_EQ(steppedPlaySpeed(0.55, -1), 0.5);
    EXPECT_DOUBLE_EQ(steppedPlaySpeed(1.0, 1), 1.1);
    EXPECT_DOUBLE_EQ(steppedPlaySpeed(std::numeric_limits<double>::infinity(), 1), 1.05);
    const std::vector<std::pair<double, std::string>> labels{
        {1.0, "1.0\u00D7"}, {1.05, "1.05\u00D7"}, {1.25, "1.25\u00D7"}, {3, "2.0\u00D7"},
        {1.15, "1.15\u00D7"}, {0.1, "0.5\u00D7"}, {1.2000001, "1.2\u00D7"},
        {std::numeric_limits<double>::quiet_NaN(), "1.05\u00D7"}};
    for (const auto& [speed, label] : labels) EXPECT_EQ(formatPlaySpeedLabel(speed), label) << speed;
}

TEST(TTSSpeakingPolicy, PauseAfterAChunkFollowsItsLastMark) {
    const std::vector<std::pair<std::optional<std::string>, float>> cases{
        {std::nullopt, 0.0f},
        {"", 0.0f},
        {"He said \u201CStop.\u201D  ", 0.10f},
        {"Really?)", 0.10f},
        {"\u4E00\u3001", 0.015f},
        {"\"' \u201D )", 0.0f},
        {"First clause;", 0.05f},
        {"A dash \u2014", 0.05f},
        {"One, two,", 0.015f},
        {"No mark", 0.0f},
        {"Done!" + std::string(100000, ' ') + std::string(100000, '"'), 0.10f},
    };
    for (const auto& [text, pause] : cases) {
        EXPECT_FLOAT_EQ(contextualSilenceDuration(text), pause) << text.value_or("(none)").substr(0, 40);
    }
    EXPECT_EQ(sentenceTerminators().size(), 7u);
    EXPECT_EQ(clauseDelimiters().size(), 4u);
    EXPECT_EQ(commaSeparators().size(), 2u);
    EXPECT_EQ(trailingQuotes().size(), 17u);
}

TEST(TTSSpeakingPolicy, BoundaryFadeRampsBothEnds) {
    EXPECT_EQ(applyBoundaryFade({0.7f}, 1000, 3), (std::vector<float>{0.7f}));
    EXPECT_EQ(applyBoundaryFade({1, 1, 1, 1}, 1000, 3), (std::vector<float>{0, 0.5f, 0.5f, 0}));
    EXPECT_EQ(applyBoundaryFade({1, 1, 1, 1}, 0, 3), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(applyBoundaryFade({1, 1, 1, 1}, 1000, 0), (std::vector<float>{1, 1, 1, 1}));
    const auto faded = applyBoundaryFade(std::vector<float>(1000, 1.0f), 44100, 3);
    EXPECT_EQ(faded[0], 0.0f);
    EXPECT_FLOAT_EQ(faded[131], 131.0f / 132.0f);
    EXPECT_EQ(faded[132], 1.0f);
    EXPECT_EQ(faded[999], 0.0f);
    EXPECT_EQ(faded[999 - 132], 1.0f);
}

TEST(TTSSpeakingPolicy, PrerollAndPausesBeforeChunks) {
    EXPECT_EQ(playbackPrerollSampleCount(44100, 80), 3528);
    EXPECT_EQ(playbackPrerollSampleCount(12, 80), 0);
    EXPECT_EQ(playbackPrerollSampleCount(-1, 80), 0);
    EXPECT_TRUE(silentPlaybackPrerollPCM(12, 80).empty());
    EXPECT_EQ(pcmWithPlaybackPreroll({1}, 100, 30), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(pcmWithLeadingSilence({1}, 0, 0.5f, 16000, true).size(), 1u);
    EXPECT_EQ(pcmWithLeadingSilence({1}, 1, 0.015f, 16000, true).size(), 241u);
    EXPECT_EQ(pcmWithLeadingSilence({1}, 1, 0.015f, 16000, false).size(), 1u);
    EXPECT_EQ(pcmWithLeadingSilence({1}, 1, std::numeric_limits<float>::quiet_NaN(), 16000, true).size(), 1u);

    const std::vector<float> chunk(100, 1.0f);
    // The first chunk of a fresh graph: fade, then 80 ms of preroll.
    const auto first = pcmForScheduledPlayback(chunk, 0, 1000, false, std::nullopt, std::nullopt, true, 80);
    ASSERT_EQ(first.size(), 180u);
    EXPECT_EQ(first[79], 0.0f);
    EXPECT_EQ(first[80], 0.0f);
    EXPECT_EQ(first[81], 1.0f / 3.0f);
    EXPECT_EQ(pcmForScheduledPlayback(chunk, 0, 1000, true, std::nullopt, std::nullopt, true, 80).size(), 100u);
    // Later chunks: the pause the previous text asks for, or the given one.
    EXPECT_EQ(pcmForScheduledPlayback(chunk, 1, 1000, true, "One.", std::nullopt, true, 80).size(), 200u);
    EXPECT_EQ(pcmForScheduledPlayback(chunk, 1, 1000, false, "Two;", std::nullopt, true, 80).size(), 150u);
    EXPECT_EQ(pcmForScheduledPlayback(chunk, 2, 1000, true, "Three,", std::nullopt, true, 80).size(), 115u);
    EXPECT_EQ(pcmForScheduledPlayback(chunk, 2, 1000, true, "One.", 0.2f, true, 80).size(), 300u);

    EXPECT_EQ(referenceInterChunkSilenceSampleCount(0.3f, 1000, 4), 900);
    EXPECT_EQ(referenceInterChunkSilenceSampleCount(0.3f, 1000, 1), 0);
    EXPECT_EQ(referenceInterChunkSilenceSampleCount(0.0f, 1000, 4), 0);
    EXPECT_EQ(voxletInterChunkSilenceSampleCount(0.3f, 1000, 4, true), 900);
    EXPECT_EQ(voxletInterChunkSilenceSampleCount(0.3f, 1000, 4, false), 0);
}

TEST(TTSSpeakingPolicy, PrefetchDecisions) {
    EXPECT_TRUE(shouldConsumePrefetch(3, 3));
    EXPECT_FALSE(shouldConsumePrefetch(2, 3));
    EXPECT_FALSE(shouldConsumePrefetch(std::nullopt, 0));
    EXPECT_TRUE(shouldStorePrefetch(5, 5, 2, 3, true));
    EXPECT_FALSE(shouldStorePrefetch(5, 5, 2, 3, false));
    EXPECT_FALSE(shouldStorePrefetch(6, 5, 2, 3, true));
    EXPECT_FALSE(shouldStorePrefetch(5, 5, 2, 4, true));
    EXPECT_TRUE(shouldSchedulePlaybackPreroll(false));
    EXPECT_FALSE(shouldSchedulePlaybackPreroll(true));
}

TEST(TTSQualityPreset, CasesNamesAndSnapping) {
    ASSERT_EQ(TTSQualityPreset::allCases().size(), 3u);
    const std::vector<std::tuple<std::int64_t, std::string, std::string>> expected{
        {2, "Fast", "Less delay."}, {8, "Balanced", "Default."}, {10, "Quality", "Slightly clearer on long passages."}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto preset = TTSQualityPreset::allCases()[i];
        EXPECT_EQ(preset.rawValue(), std::get<0>(expected[i]));
        EXPECT_EQ(preset.id(), std::get<0>(expected[i]));
        EXPECT_EQ(preset.displayName(), std::get<1>(expected[i]));
        EXPECT_EQ(preset.caption(), std::get<2>(expected[i]));
        EXPECT_EQ(TTSQualityPreset::fromRawValue(preset.rawValue()), preset);
    }
    EXPECT_FALSE(TTSQualityPreset::fromRawValue(4).has_value());
    const std::vector<std::pair<std::int64_t, TTSQualityPreset>> nearest{
        {4, TTSQualityPreset::fast}, {5, TTSQualityPreset::balanced}, {9, TTSQualityPreset::balanced},
        {10, TTSQualityPreset::quality}, {50, TTSQualityPreset::quality}, {-3, TTSQualityPreset::fast}};
    for (const auto& [steps, preset] : nearest) {
        EXPECT_EQ(TTSQualityPreset::nearest(steps), preset) << steps;
        EXPECT_EQ(TTSQualityPreset::normalizedSteps(steps), preset.rawValue()) << steps;
    }
}

} // namespace
} // namespace voxlet
