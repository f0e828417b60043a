// Readings on the real player: the speaking journey, the synthesiser on the
// tiny generated models and the player with its time-pitch unit, heard on the
// private PulseAudio server's null sink.
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Synthesis/TTSEngining.hpp"

#include "VoxletCore/Audio/FakeAudioSystem.hpp"

#include "Support/MonitorRecorder.hpp"
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Synthesis/SynthesisModelFolder.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <numeric>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;

constexpr double heardRate = test::MonitorRecorder::sampleRate;
const std::string fourParagraphs = "One.\n\nTwo;\n\nThree,\n\nFour.";

struct SoundRun {
    std::size_t begin;
    std::size_t end;
    double seconds() const { return static_cast<double>(end - begin) / heardRate; }
};

// The stretches of sound (the tiny models' readings are at full scale),
// split at silences of at least a millisecond.
std::vector<SoundRun> soundRuns(const std::vector<float>& heard, std::size_t from = 0) {
    std::vector<SoundRun> runs;
    std::size_t i = from;
    while (i < heard.size()) {
        if (std::fabs(heard[i]) <= 0.3f) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        std::size_t quiet = 0;
        std::size_t end = i;
        for (; i < heard.size() && quiet < 48; ++i) {
            if (std::fabs(heard[i]) > 0.3f) {
                quiet = 0;
                end = i + 1;
            } else {
                ++quiet;
            }
        }
        runs.push_back({begin, end});
        i = end;
    }
    return runs;
}

[[maybe_unused]] std::string describe(const std::vector<SoundRun>& runs) {
    std::string text;
    for (const auto& run : runs) {
        text += "[" + std::to_string(run.begin / heardRate) + ", " + std::to_string(run.end / heardRate) + "] ";
    }
    return text;
}

std::size_t soundFrames(const std::vector<SoundRun>& runs) {
    return std::accumulate(runs.begin(), runs.end(), std::size_t{0},
                           [](std::size_t sum, const SoundRun& run) { return sum + (run.end - run.begin); });
}

// The runs of one reading: those after `after` up to a silence of half a second.
std::vector<SoundRun> reading(const std::vector<SoundRun>& runs, std::size_t after) {
    std::vector<SoundRun> result;
    for (const auto& run : runs) {
        if (run.begin < after) continue;
        if (!result.empty() && run.begin - result.back().end > heardRate / 2) break;
        result.push_back(run);
    }
    return result;
}

class RealSpeakingTest : public ::testing::Test {
protected:
    test::PulseServer server;
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<Config> config = test::makeTestConfig();
    test::MonitorRecorder recorder{test::freshFolder("monitor") / "monitor.raw"};
    std::unique_ptr<AudioEngine> engine;

    void SetUp() override {
        test::tinySynthesisModels(config->modelsDir());
        config->enableSoundFeedback = false;
        engine = std::make_unique<AudioEngine>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, config,
                                               std::make_shared<concurrency::ContinuousClock>(),
                                               AudioNowPlayingHandling::noop(), nullptr);
        engine->prewarmTTS();
        ASSERT_TRUE(main->runUntil([&] { return inside(*engine).tts() != nullptr; }, 20s));
    }

    void TearDown() override {
        if (engine) {
            engine->stop();
            main->runUntilIdle();
            engine.reset();
        }
        main->runUntil([] { return false; }, 50ms);
    }

    // Reads the text with voice T1; `during` runs on the main actor while it
    // reads, from a quarter second in.
    void read(const std::string& text, const std::function<void()>& during = {}) {
        auto speak = [this, text] { return engine->speak(text, "T1", std::nullopt, std::nullopt); };
        auto handle = spawn(MainActor::executor(), speak);
        main->runUntil([&] { return handle.isDone(); }, 250ms);
        if (during) during();
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 30s));
        EXPECT_EQ(engine->state(), AudioEngineState::idle);
        main->runUntil([] { return false; }, 700ms);
    }
};

// A chunk queued behind the one playing (the prefetch was ready) is heard
// after exactly its pause. Chunk 2 follows chunk 1 through chunk 1's
// completion (a successor queued behind the playing chunk starts no successor
// of its own), so it comes later by the time from the completion to the
// server playing what is scheduled then: it replaces the silence queued
// meanwhile, so only what the server has read already (up to 25 ms) comes
// first, and a loaded machine may add a little more.
TEST_F(RealSpeakingTest, ThePausesBetweenChunksAreHeardWithinFiveMilliseconds) {
    read(fourParagraphs);
    const auto runs = soundRuns(recorder.stop());
    ASSERT_EQ(runs.size(), 4u) << describe(runs);
    const auto pause = [&](std::size_t k) { return static_cast<double>(runs[k + 1].begin - runs[k].end) / heardRate; };
    EXPECT_NEAR(pause(0), 0.10, 0.005) << describe(runs);
    EXPECT_NEAR(pause(2), 0.015, 0.005) << describe(runs);
    EXPECT_GE(pause(1), 0.05 - 0.005) << describe(runs);
    EXPECT_LT(pause(1), 0.05 + 0.025 + 0.040) << describe(runs);
}

// A new speed during the first chunk: the chunks after it, synthesised at
// 1.05, are played 1.5 / 1.05 times as fast (the stretcher may blur the
// short pause between the last two into one stretch of sound).
TEST_F(RealSpeakingTest, ALiveSpeedChangeShortensTheRestOfTheReading) {
    read(fourParagraphs);
    read(fourParagraphs, [&] { engine->setPlaySpeed(1.5); });
    const auto runs = soundRuns(recorder.stop());
    const auto reference = reading(runs, 0);
    ASSERT_EQ(reference.size(), 4u) << describe(runs);
    const auto faster = reading(runs, reference.back().end + static_cast<std::size_t>(heardRate / 2));
    ASSERT_GE(faster.size(), 3u) << describe(runs);
    // Chunks 1, 2 and 3 and the pause between the last two.
    const auto rest = [](const std::vector<SoundRun>& chunks) {
        return chunks[1].seconds() + static_cast<double>(chunks.back().end - chunks[2].begin) / heardRate;
    };
    EXPECT_NEAR(rest(faster), rest(reference) * 1.05 / 1.5, 0.02 * rest(reference)) << describe(runs);
    // One chunk alone: the stretcher's window blurs its two edges by a few milliseconds.
    EXPECT_NEAR(faster[1].seconds(), reference[1].seconds() * 1.05 / 1.5, 0.015) << describe(runs);
}

// A second's pause in the second chunk adds a second and every sample is
// still heard.
TEST_F(RealSpeakingTest, AOneSecondPauseAddsOneSecondAndLosesNoSample) {
    read(fourParagraphs);
    // The pause as it really lasted: on a busy machine the main actor's
    // second may run long.
    double pauseSeconds = 0;
    read(fourParagraphs, [&] {
        main->runUntil([] { return false; }, 700ms);
        engine->pausePlayback();
        const auto pausedAt = std::chrono::steady_clock::now();
        main->runUntil([] { return false; }, 1000ms);
        engine->resumePlayback();
        pauseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pausedAt).count();
    });
    const auto runs = soundRuns(recorder.stop());
    const auto reference = reading(runs, 0);
    ASSERT_EQ(reference.size(), 4u) << describe(runs);
    std::vector<SoundRun> paused;
    for (const auto& run : runs) {
        if (run.begin > reference.back().end + static_cast<std::size_t>(heardRate / 2)) paused.push_back(run);
    }
    ASSERT_GE(paused.size(), 4u) << describe(runs);
    const double referenceSpan = static_cast<double>(reference.back().end - reference.front().begin) / heardRate;
    const double pausedSpan = static_cast<double>(paused.back().end - paused.front().begin) / heardRate;
    // Pausing and resuming each take effect behind what the server has read
    // already (up to 25 ms), and the completion of chunk 1 may land at
    // another phase of it, so the pause adds its second within that much.
    EXPECT_GE(pauseSeconds, 1.0);
    EXPECT_NEAR(pausedSpan, referenceSpan + pauseSeconds, 0.06) << describe(runs) << "paused for " << pauseSeconds;
    // Nothing is missing; the sink's resampler rings for a moment where the
    // pause cuts the sound off and where it resumes, adding a few frames.
    const auto heard = static_cast<double>(soundFrames(paused));
    const auto expected = static_cast<double>(soundFrames(reference));
    EXPECT_GE(heard, expected - 12.0);
    EXPECT_LE(heard, expected + 48.0);
}

// A sink slow to start (a suspended or Bluetooth one): the server stands
// still for three seconds as the reading starts, then plays it. The reading
// is not taken for a lost device: it ends normally, and its four chunks are
// heard to the end with their pauses between them. (While the server stands
// still, libpulse's estimate of its clock runs on, so where the first chunk
// lands may be misjudged and its first moment heard twice; that is not
// counted here.)
TEST_F(RealSpeakingTest, ASinkThatStartsThreeSecondsLateStillPlaysTheWholeReading) {
    auto speak = [this] { return engine->speak(fourParagraphs, "T1", std::nullopt, std::nullopt); };
    auto handle = spawn(MainActor::executor(), speak);
    ASSERT_TRUE(main->runUntil([&] { return inside(*engine).audioPlayEngine().isRunning(); }, 20s));
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    main->runUntil([] { return false; }, 3s);
    ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 30s));
    EXPECT_EQ(engine->state(), AudioEngineState::idle) << engine->state().description();
    main->runUntil([] { return false; }, 700ms);
    const auto runs = soundRuns(recorder.stop());
    ASSERT_GE(runs.size(), 4u) << describe(runs);
    const auto pause = [&](std::size_t k) {
        return static_cast<double>(runs[runs.size() - 4 + k + 1].begin - runs[runs.size() - 4 + k].end) / heardRate;
    };
    EXPECT_NEAR(pause(0), 0.10, 0.005) << describe(runs);
    EXPECT_NEAR(pause(2), 0.015, 0.005) << describe(runs);
}

} // namespace
} // namespace voxlet
