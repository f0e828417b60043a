#include "VoxletCore/Synthesis/PCMTimeStretcher.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace voxlet {
namespace {

using PCMTimeStretcher::StretchError;

std::vector<float> tone(std::size_t count, double sampleRate, double hertz, float amplitude = 0.5f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hertz * static_cast<double>(i) / sampleRate));
    }
    return samples;
}

// The frequency of a steady tone from its zero crossings over [from, to).
double dominantFrequency(const std::vector<float>& samples, std::size_t from, std::size_t to, double sampleRate) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    return crossings / 2.0 * sampleRate / static_cast<double>(to - from);
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

StretchError::Case stretchFailure(const std::vector<float>& samples, double sampleRate, float rate) {
    try {
        (void)PCMTimeStretcher::stretch(samples, sampleRate, rate);
    } catch (const StretchError& error) {
        EXPECT_EQ(error.domain(), "PCMTimeStretcher.StretchError");
        EXPECT_EQ(error.code(), static_cast<int>(error.value()));
        return error.value();
    }
    ADD_FAILURE() << "no error at " << sampleRate << " Hz, rate " << rate;
    return StretchError::Case::manualRenderFailed;
}

TEST(PCMTimeStretcher, ResultHasTheLengthOfTheClampedRate) {
    struct Case {
        std::size_t count;
        double sampleRate;
        float rate;
        std::size_t length;
    };
    for (const auto& c : {Case{44100, 44100, 2.0f, 22050}, Case{44100, 44100, 1.002f, 44012},
                          Case{16000, 16000, 1.5f, 10667}, Case{16000, 16000, 0.5f, 32000},
                          Case{10, 44100, 32.0f, 1}, Case{3200, 8000, 100.0f, 100}, Case{100, 8000, 0.001f, 3200},
                          Case{1000, 8000, -4.0f, 32000}, Case{6400, 8000, std::numeric_limits<float>::infinity(), 200}}) {
        const auto input = tone(c.count, c.sampleRate, 440);
        const auto output = PCMTimeStretcher::stretch(input, c.sampleRate, c.rate);
        EXPECT_EQ(output.size(), c.length) << c.count << " samples at rate " << c.rate;
    }
}

TEST(PCMTimeStretcher, RatesWithinOneThousandthOfOneReturnTheSamplesUnchanged) {
    const auto input = tone(4000, 16000, 440);
    for (const float rate : {1.0f, 1.0005f, 0.9995f}) {
        EXPECT_EQ(PCMTimeStretcher::stretch(input, 16000, rate), input) << rate;
    }
    EXPECT_NE(PCMTimeStretcher::stretch(input, 16000, 1.002f).size(), input.size());
}

// A faster or slower tone keeps its frequency and its loudness away from the edges.
TEST(PCMTimeStretcher, StretchKeepsThePitch) {
    constexpr double sampleRate = 16000;
    const auto input = tone(16000, sampleRate, 440);
    for (const float rate : {1.5f, 0.5f, 2.0f, 0.8f}) {
        const auto output = PCMTimeStretcher::stretch(input, sampleRate, rate);
        const std::size_t quarter = output.size() / 4;
        EXPECT_NEAR(dominantFrequency(output, quarter, output.size() - quarter, sampleRate), 440.0, 0.03 * 440.0)
            << rate;
        EXPECT_NEAR(rms(output, quarter, output.size() - quarter), 0.5 / std::sqrt(2.0), 0.1) << rate;
    }
}

// The audible length of a 4 s tone between silences follows the rate to 1 %
// (the stretcher moves its edges by up to 16 ms).
TEST(PCMTimeStretcher, AToneBetweenSilencesLastsItsLengthOverTheRate) {
    constexpr double sampleRate = 44100;
    std::vector<float> input(22050, 0.0f);
    const auto voiced = tone(176400, sampleRate, 150);
    input.insert(input.end(), voiced.begin(), voiced.end());
    input.resize(input.size() + 22050, 0.0f);
    for (const float rate : {0.5f, 0.8f, 1.25f, 1.5f, 2.0f}) {
        const auto output = PCMTimeStretcher::stretch(input, sampleRate, rate);
        std::size_t first = output.size(), last = 0;
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (std::fabs(output[i]) > 0.1f) {
                first = std::min(first, i);
                last = i;
            }
        }
        ASSERT_LT(first, last) << rate;
        const double expected = 4.0 / rate;
        EXPECT_NEAR(static_cast<double>(last - first) / sampleRate, expected, 0.01 * expected) << rate;
    }
}

// The window search keeps the stretched tone, not the silent tail rendered after it.
TEST(PCMTimeStretcher, KeptWindowHoldsTheToneAndNotTheTail) {
    constexpr double sampleRate = 22050;
    const auto input = tone(22050, sampleRate, 300);
    const auto output = PCMTimeStretcher::stretch(input, sampleRate, 1.25f);
    ASSERT_EQ(output.size(), 17640u);
    const std::size_t tenth = output.size() / 10;
    EXPECT_GT(rms(output, 0, tenth), 0.2);
    EXPECT_GT(rms(output, output.size() - 2 * tenth, output.size() - tenth), 0.2);
}

TEST(PCMTimeStretcher, FailuresHaveTheirCases) {
    const auto samples = tone(1000, 16000, 440);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(stretchFailure({}, 16000, 1.5f), StretchError::Case::emptyInput);
    EXPECT_EQ(stretchFailure({}, 16000, 1.0f), StretchError::Case::emptyInput);
    EXPECT_EQ(stretchFailure({}, 0, nan), StretchError::Case::emptyInput);
    for (const double sampleRate : {0.0, -8000.0, 0.5, std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(), 1.0e9}) {
        EXPECT_EQ(stretchFailure(samples, sampleRate, 1.5f), StretchError::Case::invalidFormat) << sampleRate;
    }
    EXPECT_EQ(stretchFailure(samples, 16000, nan), StretchError::Case::invalidFormat);
    EXPECT_EQ(StretchError(StretchError::Case::engineStartFailed), StretchError(StretchError::Case::engineStartFailed));
    EXPECT_FALSE(StretchError(StretchError::Case::invalidFormat) == StretchError(StretchError::Case::emptyInput));
}

TEST(PCMTimeStretcher, BestEnergyWindowPrefersALoudEndAndTheEarliestTie) {
    struct Case {
        std::vector<float> samples;
        std::int64_t length;
        std::vector<float> window;
    };
    const std::vector<Case> cases{
        {{1, 2, 3}, 0, {}},
        {{1, 2, 3}, -2, {}},
        {{1, 2}, 4, {1, 2, 0, 0}},
        {{1, 2, 3}, 3, {1, 2, 3}},
        // Both windows hold energy 1; the second's last sample counts four times more.
        {{1, 0, 0, 1}, 2, {0, 1}},
        // Equal scores: the earliest wins.
        {{1, -1, 1, -1}, 2, {1, -1}},
        // A louder middle beats a quiet end.
        {{0.1f, 0, 3, 3, 0, 0.1f}, 2, {3, 3}},
        // From ten samples on the tail is a tenth of the window.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {{}, 2, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PCMTimeStretcher::bestEnergyWindow(c.samples, c.length), c.window) << c.samples.size() << "/" << c.length;
    }
}

// Long inputs cost linear time: the search runs over a whole minute at once.
TEST(PCMTimeStretcher, BestEnergyWindowFindsABurstInALongSignal) {
    std::vector<float> samples(60 * 16000, 0.0f);
    for (std::size_t i = 500000; i < 500100; ++i) samples[i] = 1.0f;
    const auto window = PCMTimeStretcher::bestEnergyWindow(samples, 100);
    EXPECT_EQ(std::accumulate(window.begin(), window.end(), 0.0f), 100.0f);
}

TEST(TTSSpeakingPolicy, SpeechReadyForScheduleStretchesOnlyWhenThePlanAsksForIt) {
    const auto samples = tone(16000, 16000, 440);
    const std::optional<std::string> previous = "One.";
    // 1.05 is played by the synthesiser alone: exactly the scheduled shaping.
    EXPECT_EQ(TTSSpeakingPolicy::speechPCMReadyForSchedule(samples, 1.05f, 16000.0, 1, true, previous, std::nullopt,
                                                           true, 80),
              TTSSpeakingPolicy::pcmForScheduledPlayback(samples, 1, 16000, true, previous, std::nullopt, true, 80));
    // 1.5 leaves 1.25 to the stretch: 12800 samples behind the 0.10 s pause after a full stop.
    const auto stretched =
        TTSSpeakingPolicy::speechPCMReadyForSchedule(samples, 1.5f, 16000.0, 1, true, previous, std::nullopt, true, 80);
    ASSERT_EQ(stretched.size(), 1600u + 12800u);
    EXPECT_EQ(std::vector<float>(stretched.begin(), stretched.begin() + 1600), std::vector<float>(1600, 0.0f));
    EXPECT_NEAR(dominantFrequency(stretched, 1600 + 3200, stretched.size() - 3200, 16000), 440.0, 0.03 * 440.0);
    // The first chunk of an unprimed graph gets the preroll instead; the
    // sample rate's fraction is dropped.
    const auto first =
        TTSSpeakingPolicy::speechPCMReadyForSchedule(samples, 0.5f, 16000.7, 0, false, std::nullopt, std::nullopt, true, 80);
    EXPECT_EQ(first.size(), 1280u + 28800u);
}

TEST(TTSSpeakingPolicy, SpeechReadyForSchedulePassesTheStretchErrorOn) {
    EXPECT_THROW(TTSSpeakingPolicy::speechPCMReadyForSchedule({}, 1.5f, 16000.0, 0, true, std::nullopt, std::nullopt,
                                                              true, 80),
                 StretchError);
    EXPECT_TRUE(TTSSpeakingPolicy::speechPCMReadyForSchedule({}, 1.0f, 16000.0, 0, true, std::nullopt, std::nullopt,
                                                             true, 80)
                    .empty());
    EXPECT_THROW(TTSSpeakingPolicy::speechPCMReadyForSchedule(tone(100, 16000, 440), 2.0f, 0.0, 0, true, std::nullopt,
                                                              std::nullopt, true, 80),
                 StretchError);
}

} // namespace
} // namespace voxlet
