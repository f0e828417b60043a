// The player and its time-pitch unit on a private PulseAudio server: what
// the null sink's monitor hears, frame by frame.
#include "VoxletCore/Audio/AudioPlayerNode.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"

#include "Support/MonitorRecorder.hpp"
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;
using Clock = std::chrono::steady_clock;

constexpr double rate = test::MonitorRecorder::sampleRate;

std::shared_ptr<AudioPCMBuffer> constant(std::uint32_t frames, float value) {
    auto buffer = AudioPCMBuffer::make({rate, 1}, frames);
    buffer->setFrameLength(frames);
    std::fill(buffer->channel(0), buffer->channel(0) + frames, value);
    return buffer;
}

std::shared_ptr<AudioPCMBuffer> tone(std::uint32_t frames, double hertz) {
    auto buffer = AudioPCMBuffer::make({rate, 1}, frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        buffer->channel(0)[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hertz * i / rate));
    }
    return buffer;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The longest run of near-silent frames of `heard` in [first, last): a
// tone of a few hundred hertz passes zero often but never rests near it
// for a millisecond.
std::size_t longestQuiet(const std::vector<float>& heard, std::size_t first, std::size_t last) {
    std::size_t quiet = 0;
    std::size_t longest = 0;
    for (std::size_t i = first; i < last; ++i) {
        quiet = std::fabs(heard[i]) < 0.01f ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    return longest;
}

class PlayerThroughTimePitchTest : public ::testing::Test {
protected:
    test::PulseServer server;
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    test::MonitorRecorder recorder{test::freshFolder("monitor") / "monitor.raw"};
    RealSystemAudioEngine system;
    TimePitchUnit unit;
    AudioPlayerNode player;

    // The player wired through the unit into a mono stream at the sink's rate.
    void SetUp() override {
        system.attach(player);
        system.attachEffect(unit);
        system.start();
        system.connectPlayer(player, &unit, AudioFormat{rate, 1});
        ASSERT_TRUE(system.isRunning());
        player.play();
    }

    void TearDown() override {
        player.stop();
        system.detach(player);
        system.detachEffect(unit);
        system.stop();
        main->runUntilIdle();
    }

    // Schedules the buffer and runs the main actor until its completion;
    // the time from scheduling to the completion.
    Clock::duration playToCompletion(std::shared_ptr<AudioPCMBuffer> buffer, std::chrono::milliseconds limit = 10s) {
        int completions = 0;
        const auto start = Clock::now();
        player.schedulePlaybackBuffer(std::move(buffer), [&] { ++completions; });
        EXPECT_TRUE(main->runUntil([&] { return completions > 0; }, limit));
        const auto took = Clock::now() - start;
        main->runUntil([] { return false; }, 300ms);
        EXPECT_EQ(completions, 1);
        return took;
    }
};

// At rate 1 the unit is out of the way: every frame is heard once, unchanged.
TEST_F(PlayerThroughTimePitchTest, AtRateOneEveryFrameIsHeardExactlyOnce) {
    const auto took = playToCompletion(constant(24000, 0.25f));
    const auto runs = test::runsOf(recorder.stop(), 0.25f);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second - runs[0].first, 24000u);
    EXPECT_GE(seconds(took), 0.5 - 0.005);
}

// At 1.5 the tone lasts 1 / 1.5 as long and keeps its pitch; its completion
// comes once its end has been heard, the stretcher's delay counted.
TEST_F(PlayerThroughTimePitchTest, AtOneAndAHalfTheToneIsShorterAtTheSamePitchAndCompletesWhenHeard) {
    unit.rate = 1.5f;
    const auto took = playToCompletion(tone(48000, 440));
    const auto heard = recorder.stop();
    const auto [first, last] = test::audibleSpan(heard);
    ASSERT_LT(first, last);
    EXPECT_NEAR(static_cast<double>(last - first), 32000.0, 0.02 * 32000.0);
    const std::size_t quarter = (last - first) / 4;
    EXPECT_NEAR(test::crossingFrequency(heard, first + quarter, last - quarter, rate), 440.0, 0.03 * 440.0);
    EXPECT_GE(seconds(took), 1.0 / 1.5 - 0.005);
    EXPECT_LT(seconds(took), 1.0 / 1.5 + 0.3);
}

// The length heard of a 2 s tone whose rate was set to each of `changes`
// (the frame of the monitor at the call, and the rate) after playing at
// rate 1 from `first`: each rate from its call on, the last one to the end.
double expectedSeconds(std::size_t first, const std::vector<std::pair<std::size_t, float>>& changes) {
    double heard = 0;
    double input = 0;
    std::size_t from = first;
    float current = 1.0f;
    for (const auto& [frame, next] : changes) {
        const double seconds = static_cast<double>(frame - from) / rate;
        heard += seconds;
        input += seconds * current;
        from = frame;
        current = next;
    }
    return heard + (2.0 - input) / current;
}

// A rate set while the buffer plays is heard from then on. The call is
// placed by what the monitor had recorded when it was made, so a main
// thread held up on a busy machine moves the figure it is held to.
TEST_F(PlayerThroughTimePitchTest, ALiveRateChangeShortensTheRest) {
    int completions = 0;
    player.schedulePlaybackBuffer(tone(96000, 440), [&] { ++completions; });
    main->runUntil([] { return false; }, 500ms);
    const std::size_t called = recorder.framesSoFar();
    unit.rate = 2.0f;
    ASSERT_TRUE(main->runUntil([&] { return completions > 0; }, 10s));
    main->runUntil([] { return false; }, 300ms);
    const auto [first, last] = test::audibleSpan(recorder.stop());
    ASSERT_LT(first, called);
    // About 0.5 s at rate 1, then the rest at twice the speed.
    EXPECT_NEAR(static_cast<double>(last - first) / rate, expectedSeconds(first, {{called, 2.0f}}), 0.06);
}

// Each new rate makes again what the stream holds beyond a short margin:
// changes in quick turns, up and down and back to 1, leave no silence inside
// the sound, and the buffer completes once, after the audio at each rate.
TEST_F(PlayerThroughTimePitchTest, LiveRateChangesInTurnLeaveNoGapInTheSound) {
    int completions = 0;
    player.schedulePlaybackBuffer(tone(96000, 300), [&] { ++completions; });
    std::vector<std::pair<std::size_t, float>> changes;
    for (const float next : {1.5f, 2.0f, 1.0f, 0.75f, 1.25f}) {
        main->runUntil([] { return false; }, 200ms);
        changes.emplace_back(recorder.framesSoFar(), next);
        unit.rate = next;
    }
    ASSERT_TRUE(main->runUntil([&] { return completions > 0; }, 10s));
    main->runUntil([] { return false; }, 300ms);
    EXPECT_EQ(completions, 1);
    const auto heard = recorder.stop();
    const auto [first, last] = test::audibleSpan(heard);
    ASSERT_LT(first, last);
    EXPECT_LT(longestQuiet(heard, first, last), 48u);
    ASSERT_LT(first, changes.front().first);
    EXPECT_NEAR(static_cast<double>(last - first) / rate, expectedSeconds(first, changes), 0.05);
}

// The stream's thread held up for 200 ms, as on a machine with every core
// busy, finds enough still queued at the server: the sound goes on without a
// gap.
TEST_F(PlayerThroughTimePitchTest, AStallOfTheStreamsThreadShorterThanItsQueueLeavesNoGap) {
    unit.rate = 1.25f;
    std::uint64_t handedOut = 0;
    bool stalled = false;
    // On the stream's thread, once half a second of the tone has gone out.
    player.setRenderTap([&](const float* interleaved, std::uint32_t frames, std::uint32_t channels) {
        for (std::uint32_t f = 0; f < frames; ++f) handedOut += interleaved[static_cast<std::size_t>(f) * channels] != 0.0f;
        if (!stalled && handedOut > 24000) {
            stalled = true;
            std::this_thread::sleep_for(200ms);
        }
    });
    playToCompletion(tone(96000, 300));
    player.setRenderTap(nullptr);
    EXPECT_TRUE(stalled);
    const auto heard = recorder.stop();
    const auto [first, last] = test::audibleSpan(heard);
    ASSERT_LT(first, last);
    EXPECT_LT(longestQuiet(heard, first, last), 48u);
    EXPECT_NEAR(static_cast<double>(last - first), 96000.0 / 1.25, 0.02 * 96000.0 / 1.25);
}

// Held up for longer than the queue, the stream runs dry, and the server's
// news of it comes after the answer that fills it again: a buffer whose end
// was in that answer completes only once that end is heard.
TEST_F(PlayerThroughTimePitchTest, AfterRunningDryABufferCompletesOnlyOnceItsEndIsHeard) {
    std::uint64_t handedOut = 0;
    bool stalled = false;
    player.setRenderTap([&](const float* interleaved, std::uint32_t frames, std::uint32_t channels) {
        for (std::uint32_t f = 0; f < frames; ++f) handedOut += interleaved[static_cast<std::size_t>(f) * channels] != 0.0f;
        if (!stalled && handedOut > 14400) {
            stalled = true;
            std::this_thread::sleep_for(450ms);
        }
    });
    int firstDone = 0, secondDone = 0;
    std::size_t recordedAtFirst = 0;
    player.schedulePlaybackBuffer(constant(24000, 0.25f), [&] {
        ++firstDone;
        recordedAtFirst = recorder.framesSoFar();
    });
    player.schedulePlaybackBuffer(constant(24000, 0.5f), [&] { ++secondDone; });
    ASSERT_TRUE(main->runUntil([&] { return secondDone > 0; }, 10s));
    main->runUntil([] { return false; }, 300ms);
    player.setRenderTap(nullptr);
    EXPECT_TRUE(stalled);
    EXPECT_EQ(firstDone, 1);
    const auto runs = test::runsOf(recorder.stop(), 0.25f);
    ASSERT_FALSE(runs.empty());
    // The recorder's file trails what the monitor hears by a few blocks.
    EXPECT_GE(static_cast<double>(recordedAtFirst), static_cast<double>(runs.back().second) - 0.1 * rate);
}

// A buffer queued behind the one playing can be taken back while none of it
// has been heard, even once the stream holds its head: it is never heard
// and its completion never runs. One that has begun to play stays.
TEST_F(PlayerThroughTimePitchTest, AQueuedBufferIsWithdrawnUnheardAndAPlayingOneStays) {
    int firstDone = 0, secondDone = 0;
    const auto first = constant(24000, 0.25f);
    const auto second = constant(24000, 0.5f);
    player.schedulePlaybackBuffer(first, [&] { ++firstDone; });
    player.schedulePlaybackBuffer(second, [&] { ++secondDone; });
    // 0.45 s in: the stream's queue reaches into the second buffer.
    main->runUntil([] { return false; }, 450ms);
    EXPECT_FALSE(player.withdraw(*first));
    EXPECT_TRUE(player.withdraw(*second));
    ASSERT_TRUE(main->runUntil([&] { return firstDone > 0; }, 10s));
    main->runUntil([] { return false; }, 600ms);
    EXPECT_EQ(firstDone, 1);
    EXPECT_EQ(secondDone, 0);
    const auto heard = recorder.stop();
    const auto runs = test::runsOf(heard, 0.25f);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second - runs[0].first, 24000u);
    EXPECT_TRUE(test::runsOf(heard, 0.5f).empty());
}

// Pausing holds the stream: the pause adds its own length and every frame
// is still heard once.
TEST_F(PlayerThroughTimePitchTest, APauseAddsItsLengthAndLosesNoFrame) {
    int completions = 0;
    const auto start = Clock::now();
    player.schedulePlaybackBuffer(constant(48000, 0.25f), [&] { ++completions; });
    main->runUntil([] { return false; }, 300ms);
    player.pause();
    EXPECT_FALSE(player.isPlaying());
    main->runUntil([] { return false; }, 1000ms);
    EXPECT_EQ(completions, 0);
    player.play();
    ASSERT_TRUE(main->runUntil([&] { return completions > 0; }, 10s));
    const auto took = Clock::now() - start;
    main->runUntil([] { return false; }, 300ms);
    const auto runs = test::runsOf(recorder.stop(), 0.25f);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ((runs[0].second - runs[0].first) + (runs[1].second - runs[1].first), 48000u);
    EXPECT_NEAR(static_cast<double>(runs[1].first - runs[0].second) / rate, 1.0, 0.05);
    EXPECT_GE(seconds(took), 2.0 - 0.005);
}

// A pause is heard at once: what the server has not read yet is taken back
// (and heard after resuming), so only its own short buffer still plays. The
// pause comes in the completion of the third of four short buffers, that
// is when the server has played the third one's last frame.
TEST_F(PlayerThroughTimePitchTest, APauseIsHeardWithinTheServersOwnBuffer) {
    const std::uint32_t shortFrames = 4800;
    int completions = 0;
    for (int i = 0; i < 4; ++i) {
        player.schedulePlaybackBuffer(constant(shortFrames, 0.25f), [&, i] {
            ++completions;
            if (i == 2) player.pause();
        });
    }
    player.schedulePlaybackBuffer(constant(24000, 0.25f), [&] { ++completions; });
    ASSERT_TRUE(main->runUntil([&] { return completions == 3; }, 10s));
    main->runUntil([] { return false; }, 600ms);
    EXPECT_EQ(completions, 3);
    player.play();
    ASSERT_TRUE(main->runUntil([&] { return completions == 5; }, 10s));
    main->runUntil([] { return false; }, 300ms);
    const auto runs = test::runsOf(recorder.stop(), 0.25f);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ((runs[0].second - runs[0].first) + (runs[1].second - runs[1].first), 4 * shortFrames + 24000u);
    const double heardAfterPause = static_cast<double>(runs[0].second - runs[0].first - 3 * shortFrames) / rate;
    EXPECT_GE(heardAfterPause, 0.0);
    EXPECT_LT(heardAfterPause, 0.045) << "heard for " << heardAfterPause << " s after the pause";
}

// A buffer scheduled the moment the stream has started, before the server's
// first word on where it reads, is heard at once, not behind the silence
// queued so far.
TEST_F(PlayerThroughTimePitchTest, ABufferScheduledAsTheStreamStartsIsHeardPromptly) {
    system.stop();
    system.start();
    const std::size_t scheduledAt = recorder.framesSoFar();
    playToCompletion(constant(4800, 0.25f));
    const auto runs = test::runsOf(recorder.stop(), 0.25f);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_GE(runs[0].first, scheduledAt);
    // The recorder's file trails what the monitor hears by a few blocks.
    EXPECT_LT(static_cast<double>(runs[0].first - scheduledAt) / rate, 0.1);
}

// A buffer scheduled while the player has nothing to play is heard after
// the server's own short buffer, not after the silence queued meanwhile.
TEST_F(PlayerThroughTimePitchTest, ABufferScheduledWhenIdleIsHeardPromptly) {
    int completions = 0;
    Clock::time_point firstHeard;
    player.schedulePlaybackBuffer(constant(4800, 0.25f), [&] {
        ++completions;
        firstHeard = Clock::now();
    });
    ASSERT_TRUE(main->runUntil([&] { return completions == 1; }, 10s));
    main->runUntil([] { return false; }, 300ms);
    const auto scheduled = Clock::now();
    player.schedulePlaybackBuffer(constant(4800, 0.5f), [&] { ++completions; });
    ASSERT_TRUE(main->runUntil([&] { return completions == 2; }, 10s));
    main->runUntil([] { return false; }, 300ms);
    const auto heard = recorder.stop();
    const auto first = test::runsOf(heard, 0.25f);
    const auto second = test::runsOf(heard, 0.5f);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].second - first[0].first, 4800u);
    EXPECT_EQ(second[0].second - second[0].first, 4800u);
    // The gap in what was heard, less the time the player stood idle.
    const double latency = static_cast<double>(second[0].first - first[0].second) / rate - seconds(scheduled - firstHeard);
    EXPECT_LT(latency, 0.045) << "heard " << latency << " s after it was scheduled";
}

// Buffers queued back to back play without a gap, straight and through the stretcher.
TEST_F(PlayerThroughTimePitchTest, BuffersQueuedBackToBackPlayWithoutAGap) {
    int completions = 0;
    for (int i = 0; i < 3; ++i) player.schedulePlaybackBuffer(constant(12000, 0.25f), [&] { ++completions; });
    ASSERT_TRUE(main->runUntil([&] { return completions == 3; }, 10s));
    main->runUntil([] { return false; }, 200ms);
    unit.rate = 1.25f;
    for (int i = 0; i < 3; ++i) player.schedulePlaybackBuffer(tone(12000, 300), [&] { ++completions; });
    ASSERT_TRUE(main->runUntil([&] { return completions == 6; }, 10s));
    main->runUntil([] { return false; }, 300ms);
    const auto heard = recorder.stop();

    const auto runs = test::runsOf(heard, 0.25f);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().second - runs.front().first, 36000u);
    const std::vector<float> rest(heard.begin() + static_cast<std::ptrdiff_t>(runs.front().second) + 100, heard.end());
    const auto [first, last] = test::audibleSpan(rest);
    ASSERT_LT(first, last);
    EXPECT_NEAR(static_cast<double>(last - first), 36000.0 / 1.25, 0.02 * 36000.0 / 1.25);
    EXPECT_LT(longestQuiet(rest, first, last), 48u);
}

// The first frame counts as played only on the server's own word: while the
// server stands still nothing is reported, however long libpulse's estimate
// of its clock runs on; once it plays again the report comes.
TEST_F(PlayerThroughTimePitchTest, TheFirstFrameIsReportedPlayedOnlyOnceTheServerPlaysIt) {
    // Queued before the stream starts, as a reading's first audio is: the
    // stream's first fill takes it.
    system.stop();
    int started = 0;
    player.notifyOnFirstFramePlayed([&] {
        EXPECT_TRUE(MainActor::isIsolated());
        ++started;
    });
    player.scheduleBuffer(constant(24000, 0.25f), nullptr);
    system.start();
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    main->runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(started, 0);
    ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
    EXPECT_TRUE(main->runUntil([&] { return started > 0; }, 5s));
    main->runUntil([] { return false; }, 300ms);
    EXPECT_EQ(started, 1);
}

TEST_F(PlayerThroughTimePitchTest, AStopReportsAFirstFrameNeverPlayed) {
    int started = 0;
    player.pause();
    player.notifyOnFirstFramePlayed([&] { ++started; });
    player.scheduleBuffer(constant(4800, 0.25f), nullptr);
    main->runUntil([] { return false; }, 200ms);
    EXPECT_EQ(started, 0);
    player.stop();
    EXPECT_TRUE(main->runUntil([&] { return started > 0; }, 1s));
}

// A main actor that is replaced while a completion is being posted to it,
// as each test installs its own: the replacement drops the global hold on
// it before it takes the job, so only the poster's own hold keeps it alive.
class ReplacedWhilePosting final : public concurrency::Executor {
public:
    explicit ReplacedWhilePosting(std::shared_ptr<int> taken) : taken_(std::move(taken)) {}
    ~ReplacedWhilePosting() override { retire(); }
    void post(concurrency::Job job) override {
        MainActor::install(std::make_shared<concurrency::ManualExecutor>());
        jobs_.push_back(std::move(job));
        ++*taken_;
    }

private:
    std::shared_ptr<int> taken_;
    std::vector<concurrency::Job> jobs_;
};

// Completions reach the main actor from the server's thread; the executor
// they post to stays alive through the post even when the main actor is
// replaced meanwhile.
TEST(PlayerCompletionTest, ACompletionPostedAsTheMainActorIsReplacedReachesIt) {
    auto taken = std::make_shared<int>(0);
    MainActor::install(std::make_shared<ReplacedWhilePosting>(taken));
    AudioPlayerNode player;
    player.notifyOnFirstFramePlayed([] {});
    player.notifyOnFirstFramePlayed(nullptr); // the first one completes, never played
    EXPECT_EQ(*taken, 1);
    MainActor::installManual();
}

} // namespace
} // namespace voxlet
