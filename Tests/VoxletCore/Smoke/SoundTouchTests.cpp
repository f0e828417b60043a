#include "Support/MonitorRecorder.hpp"

#include <gtest/gtest.h>

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

void drain(soundtouch::SoundTouch& stretcher, std::vector<float>& out) {
    std::vector<float> block(512);
    while (const unsigned got = stretcher.receiveSamples(block.data(), static_cast<unsigned>(block.size()))) {
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
}

// Feeds the input in blocks, as the player does, and collects the output:
// to the end with a flush, or, as a live stream does, with silence after
// the input until its stretched length is out.
std::vector<float> stretch(const std::vector<float>& input, double tempo, bool live) {
    soundtouch::SoundTouch stretcher;
    stretcher.setSampleRate(sampleRate);
    stretcher.setChannels(1);
    stretcher.setTempo(tempo);
    std::vector<float> out;
    constexpr std::size_t block = 512;
    for (std::size_t at = 0; at < input.size(); at += block) {
        stretcher.putSamples(input.data() + at, static_cast<unsigned>(std::min(block, input.size() - at)));
        drain(stretcher, out);
    }
    const auto expected = static_cast<std::size_t>(std::llround(static_cast<double>(input.size()) / tempo));
    if (live) {
        const std::vector<float> silence(block, 0.0f);
        while (out.size() < expected) {
            stretcher.putSamples(silence.data(), static_cast<unsigned>(block));
            drain(stretcher, out);
        }
    } else {
        stretcher.flush();
        drain(stretcher, out);
        // A flushed stream comes out at the tempo's exact length.
        EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(expected), 1.0);
    }
    return out;
}

struct StretchCase {
    double tempo;
    bool live;
};

} // namespace

class SoundTouchStretch : public ::testing::TestWithParam<StretchCase> {};

// The tempo changes the duration and keeps the pitch.
TEST_P(SoundTouchStretch, changesDurationAndKeepsPitch) {
    // Four seconds: the tone's edges move by up to 16 ms, which must stay
    // within 1 % of the output.
    const auto input = tone(4 * sampleRate);
    const auto output = stretch(input, GetParam().tempo, GetParam().live);
    // Where the tone is audible: a flush adds quiet samples at the end, so
    // the output length alone says little.
    const auto [first, last] = voxlet::test::audibleSpan(output, 0.1f);
    ASSERT_LT(first, last) << "no tone in the output";
    const double expected = static_cast<double>(input.size()) / GetParam().tempo;
    EXPECT_NEAR(static_cast<double>(last - first), expected, 0.01 * expected);
    // The output lines up with the input: the tone begins at once (within 10 ms).
    EXPECT_LT(first, static_cast<std::size_t>(sampleRate / 100));
    // Away from the edges, where the stretcher fades in and out.
    const auto quarter = (last - first) / 4;
    EXPECT_NEAR(voxlet::test::crossingFrequency(output, first + quarter, last - quarter, sampleRate), toneHz,
                0.01 * toneHz);
}

INSTANTIATE_TEST_SUITE_P(Modes, SoundTouchStretch,
                         ::testing::Values(StretchCase{1.0 / 1.5, false}, StretchCase{2.0, false},
                                           StretchCase{0.5, true}, StretchCase{1.0 / 0.75, true}));
