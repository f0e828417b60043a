#include <gtest/gtest.h>

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <vector>

using RubberBand::RubberBandStretcher;

namespace {

constexpr int sampleRate = 16000;
constexpr double toneHz = 440.0;

std::vector<float> tone(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * toneHz * static_cast<double>(i) / sampleRate));
    }
    return out;
}

void drain(RubberBandStretcher& stretcher, std::vector<float>& out) {
    int available = 0;
    while ((available = stretcher.available()) > 0) {
        std::vector<float> block(static_cast<std::size_t>(available));
        float* channel = block.data();
        const auto got = stretcher.retrieve(&channel, block.size());
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(got));
    }
}

// Feeds the input in blocks, as the player does, and collects all output.
std::vector<float> stretch(const std::vector<float>& input, double ratio, bool realTime) {
    const auto options = RubberBandStretcher::OptionEngineFiner |
                         (realTime ? RubberBandStretcher::OptionProcessRealTime : RubberBandStretcher::OptionProcessOffline);
    RubberBandStretcher stretcher(sampleRate, 1, options, ratio, 1.0);
    std::vector<float> signal = input;
    std::size_t skip = 0;
    if (realTime) {
        // Real-time mode is primed with silence and starts late by a known delay.
        signal.insert(signal.begin(), stretcher.getPreferredStartPad(), 0.0f);
        skip = stretcher.getStartDelay();
    } else {
        stretcher.setExpectedInputDuration(signal.size());
        const float* all = signal.data();
        stretcher.study(&all, signal.size(), true);
    }
    std::vector<float> out;
    constexpr std::size_t block = 512;
    for (std::size_t at = 0; at < signal.size(); at += block) {
        const auto count = std::min(block, signal.size() - at);
        const float* channel = signal.data() + at;
        stretcher.process(&channel, count, at + count == signal.size());
        drain(stretcher, out);
    }
    while (stretcher.available() >= 0) {
        drain(stretcher, out);
        if (stretcher.available() == 0) break;
    }
    out.erase(out.begin(), out.begin() + static_cast<long>(std::min(skip, out.size())));
    return out;
}

// The frequency of a steady tone from its zero crossings.
double frequency(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    return crossings / 2.0 * sampleRate / static_cast<double>(to - from);
}

// Where the tone is audible: the stretcher may add quiet samples at the end
// when it flushes its analysis window, so the output length alone says little.
std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float>& samples) {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.1f) {
            first = std::min(first, i);
            last = i;
        }
    }
    return {first, last};
}

struct StretchCase {
    double ratio;
    bool realTime;
};

} // namespace

class RubberBandStretch : public ::testing::TestWithParam<StretchCase> {};

// The time-pitch unit changes the duration and keeps the pitch.
TEST_P(RubberBandStretch, changesDurationAndKeepsPitch) {
    const auto input = tone(sampleRate); // one second
    const auto output = stretch(input, GetParam().ratio, GetParam().realTime);
    const auto [first, last] = audibleSpan(output);
    ASSERT_LT(first, last) << "no tone in the output";
    const double expected = GetParam().ratio * static_cast<double>(input.size());
    EXPECT_NEAR(static_cast<double>(last - first), expected, 0.03 * expected);
    // Once the start delay is trimmed the tone begins at once (within 10 ms).
    EXPECT_LT(first, static_cast<std::size_t>(sampleRate / 100));
    // Away from the edges, where the stretcher fades in and out.
    const auto quarter = (last - first) / 4;
    EXPECT_NEAR(frequency(output, first + quarter, last - quarter), toneHz, 0.05 * toneHz);
}

INSTANTIATE_TEST_SUITE_P(Modes, RubberBandStretch,
                         ::testing::Values(StretchCase{1.5, false}, StretchCase{0.5, false}, StretchCase{2.0, true},
                                           StretchCase{0.75, true}));
