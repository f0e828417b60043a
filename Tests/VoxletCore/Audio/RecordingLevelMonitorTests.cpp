#include "VoxletCore/Audio/RecordingLevelMonitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace voxlet {
namespace {

// A monitor on a clock the test sets, with a handler that keeps what it got.
struct Harness {
    std::atomic<std::uint64_t> nowMs{1000};
    RecordingLevelMonitor monitor{[this] { return nowMs.load(); }};
    std::vector<std::vector<float>> handedOut;

    Harness() {
        monitor.setHandler([this](const std::vector<float>& levels) { handedOut.push_back(levels); });
        monitor.prepare(16000);  // frames of 512
    }

    // One mono float buffer of a 1 kHz tone.
    void feed(std::size_t frames = 512, float amplitude = 0.01f) {
        samples.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 16000.0));
        }
        const float* channels[] = {samples.data()};
        monitor.feed({channels, static_cast<std::uint32_t>(frames)});
    }
    std::vector<float> samples;
};

TEST(RecordingLevelMonitorTests, HandsOutSixteenLevelsOfTheFirstCompleteFrame) {
    Harness h;
    h.feed(300);
    EXPECT_TRUE(h.handedOut.empty());
    h.feed(300);
    ASSERT_EQ(h.handedOut.size(), 1u);
    ASSERT_EQ(h.handedOut[0].size(), 16u);
    for (float level : h.handedOut[0]) {
        EXPECT_GE(level, 0.0f);
        EXPECT_LE(level, 1.0f);
    }
    EXPECT_GT(h.handedOut[0][6], 0.3f);  // 1 kHz
}

TEST(RecordingLevelMonitorTests, HandOutsAreMoreThanThirtyTwoMillisecondsApart) {
    const struct {
        std::int64_t gapMs;
        std::size_t handOuts;
    } cases[] = {{10, 1}, {32, 1}, {33, 2}, {-5, 2}};  // an earlier time (a clock set back) hands out
    for (const auto& c : cases) {
        Harness h;
        h.feed();
        h.nowMs += static_cast<std::uint64_t>(c.gapMs);
        h.feed();
        EXPECT_EQ(h.handedOut.size(), c.handOuts) << c.gapMs;
    }
}

TEST(RecordingLevelMonitorTests, PrepareAndResetRestartTheEmissionClock) {
    Harness h;
    h.feed();
    h.nowMs += 10;
    h.monitor.reset();
    h.feed();
    EXPECT_EQ(h.handedOut.size(), 2u);
    h.nowMs += 10;
    h.monitor.prepare(48000);  // frames of 2048
    h.feed(2048);
    EXPECT_EQ(h.handedOut.size(), 3u);
}

TEST(RecordingLevelMonitorTests, ResetDropsTheSamplesOfTheLastRecording) {
    Harness h;
    h.feed(300);
    h.monitor.reset();
    h.feed(300);
    EXPECT_TRUE(h.handedOut.empty());
    h.feed(300);
    EXPECT_EQ(h.handedOut.size(), 1u);
}

TEST(RecordingLevelMonitorTests, BuffersWithoutFloatSamplesOrFramesProduceNothing) {
    Harness h;
    const float* none[] = {nullptr};
    std::vector<float> samples(512, 0.5f);
    const float* channels[] = {samples.data()};
    const RecordingLevelMonitor::Buffer cases[] = {
        {{}, 512},       // not a float format
        {none, 512},     // no channel data
        {channels, 0}};  // no frames
    for (const auto& buffer : cases) h.monitor.feed(buffer);
    EXPECT_TRUE(h.handedOut.empty());
}

TEST(RecordingLevelMonitorTests, OnlyChannelZeroIsAnalysed) {
    Harness h;
    std::vector<float> silence(512, 0.0f);
    std::vector<float> loud(512);
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = 0.5f * static_cast<float>(std::sin(0.4 * i));
    const float* channels[] = {silence.data(), loud.data()};
    h.monitor.feed({channels, 512});
    ASSERT_EQ(h.handedOut.size(), 1u);
    EXPECT_EQ(h.handedOut[0], std::vector<float>(16, 0.0f));
}

TEST(RecordingLevelMonitorTests, NothingIsAnalysedBeforeThePreparation) {
    std::vector<std::vector<float>> handedOut;
    RecordingLevelMonitor monitor([] { return std::uint64_t{1000}; });
    monitor.setHandler([&](const std::vector<float>& levels) { handedOut.push_back(levels); });
    std::vector<float> samples(4096, 0.1f);
    const float* channels[] = {samples.data()};
    monitor.feed({channels, 4096});
    EXPECT_TRUE(handedOut.empty());
}

TEST(RecordingLevelMonitorTests, TheHandlerIsCalledOutsideTheLocks) {
    Harness h;
    int calls = 0;
    h.monitor.setHandler([&](const std::vector<float>&) {
        ++calls;
        // Each of these takes one of the monitor's locks.
        EXPECT_TRUE(h.monitor.handler());
        h.monitor.reset();
        h.monitor.setHandler(nullptr);
    });
    h.feed();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(h.monitor.handler());
    h.nowMs += 100;
    h.feed();  // no handler: the levels are discarded
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace voxlet
