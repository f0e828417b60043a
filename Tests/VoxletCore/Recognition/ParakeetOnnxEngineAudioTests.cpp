#include "VoxletCore/Recognition/ParakeetOnnxEngine.hpp"

#include "Base/Error.hpp"
#include "VoxletCore/Recognition/ParakeetFixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using Range = ParakeetOnnxEngine::SampleRange;

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

TEST(ParakeetAudioInput, aRecordingInTheTargetFormatIsReadSampleForSample) {
    const auto folder = test::freshFolder();
    const std::vector<float> samples{0.1F, -0.95F, 0.5F, 0.0F, 0.25F};
    test::writeSoundFile(folder / "a.wav", samples, 16000, 1);
    EXPECT_THAT(ParakeetOnnxEngine::loadAudioFile(folder / "a.wav"), ElementsAre(0.1F, -0.95F, 0.5F, 0.0F, 0.25F));
}

TEST(ParakeetAudioInput, otherRatesAreResampledFromTheFirstChannelOnly) {
    const auto folder = test::freshFolder();
    // 1 s of a 440 Hz tone at 0.5 on the left, a loud 3 kHz one on the right.
    std::vector<float> stereo(2 * 48000);
    for (int i = 0; i < 48000; ++i) {
        stereo[2 * i] = 0.5F * static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0));
        stereo[2 * i + 1] = 0.9F * static_cast<float>(std::sin(2 * M_PI * 3000 * i / 48000.0));
    }
    test::writeSoundFile(folder / "s.wav", stereo, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto samples = ParakeetOnnxEngine::loadAudioFile(folder / "s.wav");
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 2.0) << "one flush drains the resampler";
    EXPECT_NEAR(peakOf(samples), 0.95F, 1e-4F);
    // The tone of the left channel, scaled to 0.95: sample i is near
    // 0.95 sin(2 pi 440 i / 16000) away from the edges.
    double worst = 0;
    for (int i = 1000; i < 15000; ++i) {
        const double expected = 0.95 * std::sin(2 * M_PI * 440 * i / 16000.0);
        worst = std::max(worst, std::fabs(samples[static_cast<std::size_t>(i)] - expected));
    }
    EXPECT_LT(worst, 0.01) << "the right channel leaked in, or the resampler shifted the signal";
}

TEST(ParakeetAudioInput, peaksAreScaledTo095WithinLimits) {
    struct Case {
        float peak;
        float gain;
    };
    const Case cases[] = {{2.0F, 0.475F}, {0.5F, 1.9F}, {0.005F, 95.0F}, {0.000005F, 1.0F}, {0.0F, 1.0F}};
    const auto folder = test::freshFolder();
    for (const auto& c : cases) {
        const std::vector<float> samples{c.peak / 2, -c.peak, c.peak / 4};
        test::writeSoundFile(folder / "p.wav", samples, 16000, 1);
        const auto read = ParakeetOnnxEngine::loadAudioFile(folder / "p.wav");
        ASSERT_EQ(read.size(), 3u);
        EXPECT_FLOAT_EQ(read[1], -c.peak * c.gain) << c.peak;
        EXPECT_FLOAT_EQ(read[0], c.peak / 2 * c.gain) << c.peak;
    }
}

// A NaN or infinity in a float file would otherwise make every sample NaN
// (peak scaling) or smear through the resampler's filter.
TEST(ParakeetAudioInput, nonFiniteSamplesBecomeSilence) {
    const auto folder = test::freshFolder();
    const float inf = std::numeric_limits<float>::infinity();
    test::writeSoundFile(folder / "n.wav", {0.5F, std::nanf(""), inf, -inf, 0.25F}, 16000, 1);
    EXPECT_THAT(ParakeetOnnxEngine::loadAudioFile(folder / "n.wav"), ElementsAre(0.95F, 0.0F, 0.0F, 0.0F, 0.475F));

    std::vector<float> long48k(48000, 0.5F);
    long48k[24000] = std::nanf("");
    test::writeSoundFile(folder / "n48.wav", long48k, 48000, 1);
    const auto resampled = ParakeetOnnxEngine::loadAudioFile(folder / "n48.wav");
    ASSERT_FALSE(resampled.empty());
    for (const float s : resampled) ASSERT_TRUE(std::isfinite(s));
}

// The windows read as the file goes are those of the whole recording, cut
// by longformChunkRanges, scaled by the whole recording's peak: at every
// length around a window's edge, and for a file that is resampled.
TEST(ParakeetAudioInput, theWindowsReadAsTheFileGoesAreThoseOfTheWholeRecording) {
    const auto folder = test::freshFolder();
    constexpr std::int64_t chunk = 1000;
    constexpr std::int64_t overlap = 100;
    struct Case {
        std::size_t frames;
        int rate;
        int channels;
    };
    const std::vector<Case> cases{{1, 16000, 1},    {999, 16000, 1},  {1000, 16000, 1}, {1001, 16000, 1},
                                  {1900, 16000, 1}, {1901, 16000, 1}, {2800, 16000, 1}, {9999, 16000, 1},
                                  {12000, 48000, 2}, {30011, 44100, 1}};
    for (const auto& c : cases) {
        std::vector<float> samples(c.frames * static_cast<std::size_t>(c.channels));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.6F * static_cast<float>(std::sin(0.05 * static_cast<double>(i))) *
                         (i == samples.size() / 3 ? 2.0F : 1.0F);
        }
        const auto file = folder / "w.wav";
        test::writeSoundFile(file, samples, c.rate, c.channels);
        const auto whole = ParakeetOnnxEngine::loadAudioFile(file);
        std::vector<std::vector<float>> expected;
        for (const auto& range :
             ParakeetOnnxEngine::longformChunkRanges(static_cast<std::int64_t>(whole.size()), chunk, overlap)) {
            expected.emplace_back(whole.begin() + range.start, whole.begin() + range.end);
        }
        std::vector<std::vector<float>> streamed;
        const auto count = ParakeetOnnxEngine::forEachAudioWindow(
            file, liveFileManager(), chunk, overlap,
            [&](std::span<const float> window) { streamed.emplace_back(window.begin(), window.end()); });
        EXPECT_EQ(count, static_cast<std::int64_t>(whole.size())) << c.frames << " at " << c.rate;
        ASSERT_EQ(streamed.size(), expected.size()) << c.frames << " at " << c.rate;
        for (std::size_t w = 0; w < expected.size(); ++w) {
            EXPECT_EQ(streamed[w], expected[w]) << "window " << w << " of " << c.frames << " at " << c.rate;
        }
    }
    test::writeSoundFile(folder / "empty.wav", {}, 16000, 1);
    int calls = 0;
    EXPECT_EQ(ParakeetOnnxEngine::forEachAudioWindow(folder / "empty.wav", liveFileManager(), chunk, overlap,
                                                     [&](std::span<const float>) { ++calls; }),
              0);
    EXPECT_EQ(calls, 0);
}

TEST(ParakeetAudioInput, emptyTruncatedAndForeignFiles) {
    const auto folder = test::freshFolder();
    test::writeSoundFile(folder / "empty.wav", {}, 16000, 1);
    EXPECT_TRUE(ParakeetOnnxEngine::loadAudioFile(folder / "empty.wav").empty());

    // A file cut in its data: what is there is read.
    test::writeSoundFile(folder / "cut.wav", std::vector<float>(1000, 0.5F), 16000, 1);
    const auto dataStart = std::filesystem::file_size(folder / "cut.wav") - 1000 * 4;
    std::filesystem::resize_file(folder / "cut.wav", dataStart + 400 * 4 + 2);
    EXPECT_EQ(ParakeetOnnxEngine::loadAudioFile(folder / "cut.wav").size(), 400u);

    std::ofstream(folder / "text.wav") << "RIFF and then nothing that makes sense";
    try {
        ParakeetOnnxEngine::loadAudioFile(folder / "text.wav");
        FAIL() << "text was read as audio";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "AudioFile");
        EXPECT_THAT(error.description(), ::testing::HasSubstr("text.wav"));
    }
}

TEST(ParakeetAudioInput, windowRanges) {
    struct Case {
        std::int64_t count, chunk, overlap;
        std::vector<Range> ranges;
    };
    const Case cases[] = {
        {0, 480000, 16000, {}},
        {100, 480000, 16000, {{0, 100}}},
        {480000, 480000, 16000, {{0, 480000}}},
        {480001, 480000, 16000, {{0, 480000}, {464000, 480001}}},
        {1000000, 480000, 16000, {{0, 480000}, {464000, 944000}, {928000, 1000000}}},
        {10, 4, 4, {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {4, 8}, {5, 9}, {6, 10}}},
        {10, 4, -3, {{0, 4}, {4, 8}, {8, 10}}},
        {10, 0, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParakeetOnnxEngine::longformChunkRanges(c.count, c.chunk, c.overlap), c.ranges) << c.count;
    }
}

TEST(ParakeetAudioInput, transcriptsAreStitchedWhereTheirWordsOverlap) {
    const auto merge = [](std::vector<std::string> texts) {
        return ParakeetOnnxEngine::mergeChunkTranscripts(texts, 8);
    };
    EXPECT_EQ(merge({"then we walk to the", "walk to the park"}), "then we walk to the park");
    EXPECT_EQ(merge({"then we walk to the", "Walk to the park"}), "then we walk to the Walk to the park");
    EXPECT_EQ(merge({"  a b ", "", "b c"}), "a b c");
    EXPECT_EQ(merge({}), "");
    EXPECT_EQ(merge({" ", "\n"}), "");
    // More than 8 repeated words stay doubled.
    EXPECT_EQ(merge({"x 1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 8 9 y"}), "x 1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9 y");
    // A matched join collapses white space; an unmatched one keeps it.
    EXPECT_EQ(ParakeetOnnxEngine::stitchTranscripts("a\u00A0 b", "b\tc", 8), "a b c");
    EXPECT_EQ(ParakeetOnnxEngine::stitchTranscripts("a  b", "c\td", 8), "a  b c\td");
}

} // namespace
} // namespace voxlet
