#include "VoxletCore/Audio/AudioSpectrumVisualizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace voxlet {
namespace {

using Range = AudioSpectrumVisualizer::BucketRange;

AudioSpectrumVisualizer overlayVisualizer(double rate) {
    return AudioSpectrumVisualizer(rate, AudioSpectrumVisualizer::preferredWindowSize(rate), 16, 400.0f, 4000.0f);
}

std::vector<float> sine(double frequency, double rate, float amplitude, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    }
    return samples;
}

// A reproducible frame: three tones a little off their bins and a DC offset
// over a noise floor from a fixed linear congruential generator, loud
// enough that most bands read inside the decibel window.
std::vector<float> mixedFrame(double rate, std::size_t count, std::uint32_t seed, double noiseAmplitude) {
    std::vector<float> samples(count);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
        const double t = static_cast<double>(i) / rate;
        const double tones = 0.006 * std::sin(2.0 * std::numbers::pi * 523.3 * t) +
                             0.012 * std::sin(2.0 * std::numbers::pi * 1318.7 * t + 0.4) +
                             0.003 * std::sin(2.0 * std::numbers::pi * 2913.1 * t + 1.1);
        const double value = tones + noiseAmplitude * noise + 0.02;
        samples[i] = static_cast<float>(value);
    }
    return samples;
}

void expectFiniteLevels(const std::vector<float>& levels) {
    for (float level : levels) {
        EXPECT_TRUE(std::isfinite(level));
        EXPECT_GE(level, 0.0f);
        EXPECT_LE(level, 1.0f);
    }
}

TEST(AudioSpectrumVisualizerTests, PreferredWindowSizeIsTheNearestCandidateToAThirtiethOfASecond) {
    const struct {
        double rate;
        int size;
    } cases[] = {{16000, 512}, {24000, 1024}, {44100, 1024}, {48000, 2048}, {22050, 512},
                 {23040, 512},  // t = 768, a tie between 512 and 1024: the smaller wins
                 {8000, 256},   {0, 256},      {96000, 2048}, {11520, 256}};
    for (const auto& c : cases) {
        EXPECT_EQ(AudioSpectrumVisualizer::preferredWindowSize(c.rate), c.size) << c.rate;
    }
}

TEST(AudioSpectrumVisualizerTests, BandsWidenQuadraticallyOverTheFFTBins) {
    const auto at48k = overlayVisualizer(48000);
    const std::vector<Range> expected{{17, 18},   {17, 19},   {19, 22},   {22, 26},   {26, 32},   {32, 38},
                                      {38, 46},   {46, 55},   {55, 65},   {65, 77},   {77, 89},   {89, 103},
                                      {103, 118}, {118, 134}, {134, 152}, {152, 170}};
    EXPECT_EQ(at48k.bucketRanges(), expected);
    EXPECT_TRUE(at48k.hasFFT());

    // Where the bands are narrower than a bin, each still covers one.
    const auto at16k = overlayVisualizer(16000);
    const std::vector<Range> low{{12, 13}, {13, 14}, {14, 16}, {16, 20}};
    EXPECT_EQ(std::vector<Range>(at16k.bucketRanges().begin(), at16k.bucketRanges().begin() + 4), low);
}

TEST(AudioSpectrumVisualizerTests, LevelMapsTheDecibelWindowOntoTheCurve) {
    const struct {
        float decibels;
        float level;
    } cases[] = {{-80.0f, 0.0f},
                 {-68.0f, 0.0f},
                 {-49.0f, std::pow(0.65f, 0.7f)},
                 {-38.8f, std::pow(1.3f * 29.2f / 38.0f, 0.7f)},
                 {-38.0f, 1.0f},
                 {-30.0f, 1.0f},
                 {0.0f, 1.0f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(AudioSpectrumVisualizer::level(c.decibels), c.level, 1e-5f) << c.decibels;
    }
}

TEST(AudioSpectrumVisualizerTests, SmoothingRunsFromTheLowEndAndLeavesTheOuterBands) {
    const struct {
        std::vector<float> input;
        std::vector<float> smoothed;
    } cases[] = {
        {{0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0.15f, 0.7225f, 0.108375f, 0.01625625f, 0.0024384375f, 0}},
        {{1, 0, 0, 0}, {1, 0.15f, 0.0225f, 0}},
        {{0, 0, 0, 1}, {0, 0, 0.15f, 1}},
        {{1, 0}, {1, 0}},
        {{0.5f}, {0.5f}},
    };
    for (const auto& c : cases) {
        auto levels = c.input;
        AudioSpectrumVisualizer::smoothBands(levels);
        ASSERT_EQ(levels.size(), c.smoothed.size());
        for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], c.smoothed[i], 1e-6f) << i;
    }
}

TEST(AudioSpectrumVisualizerTests, SilenceGivesZeroInEveryBand) {
    for (double rate : {16000.0, 44100.0, 48000.0}) {
        auto visualizer = overlayVisualizer(rate);
        const auto levels = visualizer.feed(std::vector<float>(static_cast<std::size_t>(visualizer.windowSize())));
        ASSERT_TRUE(levels);
        EXPECT_EQ(*levels, std::vector<float>(16, 0.0f)) << rate;
    }
}

TEST(AudioSpectrumVisualizerTests, ASineHasItsPeakInItsBand) {
    const struct {
        double rate;
        double frequency;
        std::size_t band;
    } cases[] = {{16000, 440, 2}, {48000, 440, 2}, {44100, 440, 2}, {16000, 1000, 6}, {48000, 1000, 6},
                 {48000, 3000, 13}, {16000, 3800, 15}};
    for (const auto& c : cases) {
        auto visualizer = overlayVisualizer(c.rate);
        const auto n = static_cast<std::size_t>(visualizer.windowSize());
        const auto levels = visualizer.feed(sine(c.frequency, c.rate, 0.01f, n));
        ASSERT_TRUE(levels);
        expectFiniteLevels(*levels);
        const auto peak = std::max_element(levels->begin(), levels->end()) - levels->begin();
        EXPECT_EQ(static_cast<std::size_t>(peak), c.band) << c.rate << " Hz, tone " << c.frequency;
        EXPECT_GT((*levels)[c.band], 0.3f);
    }
}

// The scale of the packed real FFT: twice the DFT modulus, over N. A windowed
// sine of amplitude A centred on a bin reads 20·log10(A / 2) dB there.
TEST(AudioSpectrumVisualizerTests, ABinCentredToneReadsAtItsAmplitude) {
    auto visualizer = overlayVisualizer(48000);  // band 0 is bin 17 alone
    const float amplitude = 2.0f * std::pow(10.0f, -49.0f / 20.0f);
    const auto levels = visualizer.feed(sine(17.0 * 48000.0 / 2048.0, 48000, amplitude, 2048));
    ASSERT_TRUE(levels);
    EXPECT_NEAR((*levels)[0], AudioSpectrumVisualizer::level(-49.0f), 2e-3f);
}

TEST(AudioSpectrumVisualizerTests, BinZeroJoinsTheZeroFrequencyAndNyquistTerms) {
    AudioSpectrumVisualizer visualizer(48000, 2048, 1, 0.0f, 20.0f);
    ASSERT_EQ(visualizer.bucketRanges(), (std::vector<Range>{{0, 1}}));
    const float amplitude = std::pow(10.0f, -49.0f / 20.0f);
    std::vector<float> nyquist(2048);
    for (std::size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 == 0 ? amplitude : -amplitude;
    const auto levels = visualizer.feed(nyquist);
    ASSERT_TRUE(levels);
    EXPECT_NEAR((*levels)[0], AudioSpectrumVisualizer::level(-49.0f), 1e-3f);
}

TEST(AudioSpectrumVisualizerTests, NonFiniteSamplesGiveFiniteLevels) {
    const float cases[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    const auto tone = sine(1000, 16000, 0.01f, 512);
    const auto clean = overlayVisualizer(16000).feed(tone);
    ASSERT_TRUE(clean);
    for (float bad : cases) {
        auto visualizer = overlayVisualizer(16000);
        auto frame = tone;
        frame[100] = bad;
        const auto levels = visualizer.feed(frame);
        ASSERT_TRUE(levels);
        EXPECT_EQ(*levels, std::vector<float>(16, 0.0f)) << bad;
        // The bad frame is gone: the next one reads as it would have anyway.
        EXPECT_EQ(visualizer.feed(tone), clean) << bad;
    }
    // Samples far beyond full scale saturate.
    auto visualizer = overlayVisualizer(16000);
    const auto loud = visualizer.feed(sine(1000, 16000, 1.0e30f, 512));
    ASSERT_TRUE(loud);
    expectFiniteLevels(*loud);
    EXPECT_EQ((*loud)[6], 1.0f);
}

TEST(AudioSpectrumVisualizerTests, OneFeedAnalysesAtMostOneFrame) {
    const struct {
        std::size_t fed;  // in frames of N
        bool levels;
        std::size_t pending;
    } cases[] = {{0, false, 0}, {1, true, 0}, {2, true, 1}, {8, true, 7}, {9, true, 1}};
    for (const auto& c : cases) {
        auto visualizer = overlayVisualizer(16000);
        const std::size_t n = 512;
        EXPECT_EQ(visualizer.feed(std::vector<float>(c.fed * n)).has_value(), c.levels) << c.fed;
        EXPECT_EQ(visualizer.pendingCount(), c.pending * n) << c.fed;
    }
    auto visualizer = overlayVisualizer(16000);
    EXPECT_FALSE(visualizer.feed(std::vector<float>(511)));
    EXPECT_EQ(visualizer.pendingCount(), 511u);
    EXPECT_TRUE(visualizer.feed(std::vector<float>(1)));
    EXPECT_EQ(visualizer.pendingCount(), 0u);
}

TEST(AudioSpectrumVisualizerTests, AnOverlongBacklogKeepsOnlyTheNewestTwoFrames) {
    auto visualizer = overlayVisualizer(16000);
    const std::size_t n = 512;
    std::vector<float> samples(7 * n, 0.0f);  // dropped
    const auto tone = sine(1000, 16000, 0.01f, 2 * n);
    samples.insert(samples.end(), tone.begin(), tone.end());
    const auto first = visualizer.feed(samples);
    ASSERT_TRUE(first);
    EXPECT_GT((*first)[6], 0.3f);  // the tone, not the dropped silence
    EXPECT_EQ(visualizer.pendingCount(), n);
    EXPECT_TRUE(visualizer.feed({}));
    EXPECT_EQ(visualizer.pendingCount(), 0u);
}

TEST(AudioSpectrumVisualizerTests, ResetForgetsPendingSamples) {
    auto visualizer = overlayVisualizer(16000);
    EXPECT_FALSE(visualizer.feed(std::vector<float>(300)));
    visualizer.reset();
    EXPECT_EQ(visualizer.pendingCount(), 0u);
    EXPECT_FALSE(visualizer.feed(std::vector<float>(300)));
}

TEST(AudioSpectrumVisualizerTests, AWindowThatIsNoPowerOfTwoConsumesFramesWithoutLevels) {
    for (int size : {1, 3, 1000}) {
        AudioSpectrumVisualizer visualizer(48000, size, 16, 400.0f, 4000.0f);
        EXPECT_FALSE(visualizer.hasFFT()) << size;
        EXPECT_FALSE(visualizer.feed(std::vector<float>(static_cast<std::size_t>(size) + 1))) << size;
        EXPECT_EQ(visualizer.pendingCount(), 1u) << size;
    }
}

// The bands of fixed frames at the three overlay rates, as the FFTW
// transform the visualizer was first built on gave them. Any transform
// must agree with them to rounding.
TEST(AudioSpectrumVisualizerTests, FixedFramesGiveTheRecordedBands) {
    const std::vector<std::vector<float>> recorded{
        {0.450390279f, 0.570958853f, 0.706435978f, 0.650950789f, 0.565265179f, 0.655396283f,
         0.613766253f, 0.696811497f, 0.67652458f, 0.606589317f, 0.637978971f, 0.580245018f,
         0.605206251f, 0.575776339f, 0.593160391f, 0.67125684f},
        {0.185130194f, 0.0551354885f, 0.226345688f, 0.495832503f, 0.331890166f, 0.398589641f,
         0.161426738f, 0.125604004f, 0.531233549f, 0.313345492f, 0.324688733f, 0.286835551f,
         0.311480403f, 0.410253018f, 0.332554132f, 0.367467195f},
        {0.40297699f, 0.422860265f, 0.527658939f, 0.574927866f, 0.539341271f, 0.481750011f,
         0.142761737f, 0.411890358f, 0.647462368f, 0.653674722f, 0.639570773f, 0.538655877f,
         0.567533195f, 0.565407276f, 0.569027305f, 0.576410353f},
        {0.0f, 0.060711991f, 0.391940504f, 0.549988687f, 0.237120956f, 0.215185434f,
         0.270947665f, 0.347594619f, 0.5765118f, 0.206582874f, 0.0612982884f, 0.0959361941f,
         0.0507602394f, 0.195660323f, 0.157203615f, 0.282392144f},
        {0.0f, 0.0526862405f, 0.34434545f, 0.540075183f, 0.466284096f, 0.504965603f,
         0.456985712f, 0.456461519f, 0.656491458f, 0.525714755f, 0.484546989f, 0.468174964f,
         0.411410093f, 0.397735804f, 0.470821261f, 0.513917863f},
        {0.0595050938f, 0.0653997511f, 0.204111576f, 0.390664309f, 0.0738222525f, 0.105675213f,
         0.125812173f, 0.116753295f, 0.474293143f, 0.0711439773f, 0.0235856026f, 0.063803196f,
         0.0346638933f, 0.122302182f, 0.0359007083f, 0.117035866f},
    };
    std::size_t row = 0;
    for (double rate : {16000.0, 44100.0, 48000.0}) {
        auto visualizer = overlayVisualizer(rate);
        const auto n = static_cast<std::size_t>(visualizer.windowSize());
        for (std::uint32_t seed : {1u, 2u}) {
            const auto levels = visualizer.feed(mixedFrame(rate, n, seed, seed == 1 ? 0.15 : 0.05));
            ASSERT_TRUE(levels);
            ASSERT_EQ(levels->size(), recorded[row].size());
            for (std::size_t band = 0; band < levels->size(); ++band) {
                EXPECT_NEAR((*levels)[band], recorded[row][band], 1e-4f)
                    << rate << " Hz, seed " << seed << ", band " << band;
            }
            ++row;
        }
    }
}

} // namespace
} // namespace voxlet
