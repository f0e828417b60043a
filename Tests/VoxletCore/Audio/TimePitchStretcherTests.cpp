// The time-pitch engine as the live unit drives it: blocks in, whatever is
// ready out, silence after the input until the input's end is out.
#include "VoxletCore/Audio/TimePitchStretcher.hpp"

#include "Support/MonitorRecorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace voxlet {
namespace {

constexpr double sampleRate = 48000;
constexpr std::uint32_t blockFrames = 1024;

// `channels` interleaved tones, channel c at hertz[c], between `lead` and
// `lead + frames`, silence around them up to `total` frames.
std::vector<float> tones(std::size_t total, std::size_t lead, std::size_t frames, const std::vector<double>& hertz) {
    const std::size_t channels = hertz.size();
    std::vector<float> samples(total * channels, 0.0f);
    for (std::size_t f = lead; f < lead + frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            samples[f * channels + c] =
                0.5f * static_cast<float>(std::sin(2.0 * M_PI * hertz[c] * static_cast<double>(f - lead) / sampleRate));
        }
    }
    return samples;
}

// Runs `input` through in blocks, then silence, until `want` frames are out.
std::vector<float> run(TimePitchStretcher& stretcher, const std::vector<float>& input, std::uint32_t channels,
                       std::size_t want) {
    std::vector<float> out;
    std::vector<float> block(static_cast<std::size_t>(blockFrames) * channels);
    const std::vector<float> silence(block.size(), 0.0f);
    const std::size_t frames = input.size() / channels;
    for (std::size_t at = 0; out.size() < want * channels; at += blockFrames) {
        const float* from = at < frames ? input.data() + at * channels : silence.data();
        const auto count =
            static_cast<std::uint32_t>(at < frames ? std::min<std::size_t>(blockFrames, frames - at) : blockFrames);
        stretcher.put(from, count);
        while (const std::uint32_t got = stretcher.receive(block.data(), blockFrames)) {
            out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got) * channels);
        }
    }
    out.resize(want * channels);
    return out;
}

// One channel of interleaved frames.
std::vector<float> channel(const std::vector<float>& interleaved, std::uint32_t channels, std::uint32_t c) {
    std::vector<float> out;
    for (std::size_t i = c; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float>& samples) {
    return test::audibleSpan(samples, 0.1f);
}

double crossingFrequency(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    return test::crossingFrequency(samples, from, to, sampleRate);
}

// The tone's first frame comes out where the rate puts it, at the start of
// the stream (no start delay to drop) and after a lead of silence, give or
// take the join search (15 ms) and the overlap (8 ms); its length follows the
// rate to 1 % (its edges move by up to 16 ms, so the tone lasts 4 s).
TEST(TimePitchStretcher, OutputLinesUpWithTheInputAndLastsItsLengthOverTheRate) {
    for (const double rate : {0.75, 1.25, 1.5, 2.0}) {
        for (const std::size_t lead : {std::size_t{0}, std::size_t{24000}}) {
            TimePitchStretcher stretcher(sampleRate, 1);
            stretcher.setRate(rate);
            const auto input = tones(lead + 216000, lead, 192000, {440});
            const auto out = run(stretcher, input, 1, static_cast<std::size_t>(std::llround((lead + 216000) / rate)));
            const auto [first, last] = audibleSpan(out);
            ASSERT_LT(first, last) << rate;
            EXPECT_NEAR(static_cast<double>(first), static_cast<double>(lead) / rate, 0.025 * sampleRate)
                << rate << " " << lead;
            EXPECT_NEAR(static_cast<double>(last - first), 192000 / rate, 0.01 * 192000 / rate) << rate << " " << lead;
            const std::size_t quarter = (last - first) / 4;
            EXPECT_NEAR(crossingFrequency(out, first + quarter, last - quarter), 440.0, 0.01 * 440.0) << rate;
        }
    }
}

// Started in the middle of a sound (the player switches to the stretcher
// when the rate leaves 1), the output holds the sound from its first frame:
// no silence at its start makes a hole in it.
TEST(TimePitchStretcher, AStretcherStartedInTheMiddleOfASoundLeavesNoHole) {
    for (const double rate : {8000.0, 48000.0}) {
        TimePitchStretcher stretcher(rate, 1);
        stretcher.setRate(1.43);
        const std::vector<float> sound(static_cast<std::size_t>(rate), 0.8f);
        std::vector<float> out(blockFrames);
        std::uint32_t got = 0;
        for (std::size_t at = 0; got == 0 && at < sound.size(); at += blockFrames) {
            stretcher.put(sound.data() + at, blockFrames);
            got = stretcher.receive(out.data(), blockFrames);
        }
        ASSERT_GT(got, 0u) << rate;
        for (std::uint32_t i = 0; i < got; ++i) ASSERT_NEAR(out[i], 0.8f, 1e-3f) << rate << " Hz, frame " << i;
    }
}

// A pitch in cents moves the frequency by its ratio and leaves the length.
TEST(TimePitchStretcher, PitchCentsShiftTheFrequencyAndKeepTheLength) {
    for (const double cents : {1200.0, -700.0}) {
        TimePitchStretcher stretcher(sampleRate, 1);
        stretcher.setPitchCents(cents);
        const auto out = run(stretcher, tones(120000, 0, 96000, {300}), 1, 120000);
        const auto [first, last] = audibleSpan(out);
        ASSERT_LT(first, last) << cents;
        EXPECT_NEAR(static_cast<double>(last - first), 96000.0, 0.01 * 96000.0) << cents;
        const std::size_t quarter = (last - first) / 4;
        const double expected = 300.0 * std::exp2(cents / 1200.0);
        EXPECT_NEAR(crossingFrequency(out, first + quarter, last - quarter), expected, 0.01 * expected) << cents;
    }
}

// Interleaved channels are stretched together and stay apart.
TEST(TimePitchStretcher, ChannelsStayApart) {
    TimePitchStretcher stretcher(sampleRate, 2);
    stretcher.setRate(1.5);
    const auto out = run(stretcher, tones(120000, 0, 96000, {300, 700}), 2, 80000);
    for (const auto& [c, hertz] : {std::pair<std::uint32_t, double>{0, 300.0}, {1, 700.0}}) {
        const auto samples = channel(out, 2, c);
        const auto [first, last] = audibleSpan(samples);
        ASSERT_LT(first, last) << c;
        EXPECT_NEAR(static_cast<double>(last - first), 64000.0, 0.01 * 64000.0) << c;
        const std::size_t quarter = (last - first) / 4;
        EXPECT_NEAR(crossingFrequency(samples, first + quarter, last - quarter), hertz, 0.01 * hertz) << c;
    }
}

TEST(TimePitchStretcher, RefusesFormatsItCannotTake) {
    for (const double rate : {0.0, 0.5, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(TimePitchStretcher(rate, 1), std::invalid_argument) << rate;
    }
    EXPECT_THROW(TimePitchStretcher(sampleRate, 0), std::invalid_argument);
    EXPECT_THROW(TimePitchStretcher(sampleRate, TimePitchStretcher::maximumChannels + 1), std::invalid_argument);
    EXPECT_NO_THROW(TimePitchStretcher(sampleRate, TimePitchStretcher::maximumChannels));
}

} // namespace
} // namespace voxlet
