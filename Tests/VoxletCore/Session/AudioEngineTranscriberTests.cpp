/*
 * Exercises the transcriber through an awaited stop, a stop outside a recording, a cancelled run
 * and its own destruction. SetUp leaves what a live session would: a written recording, the
 * recording state and an installed tap. Runs are spawned on a manually pumped main executor, and
 * the engine's delay passes when the test clock is advanced, so a test picks the moment at which
 * it steps in. The shared state carries the phase, and the fake session lists by name the calls
 * made on it.
 */
#include "VoxletCore/Session/detail/AudioEngineTranscriber.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TestClock.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Audio/FakeAudioSystem.hpp"
#include "VoxletCore/Session/AudioEngineRecognitionFixture.hpp"
#include "VoxletCore/Session/FakeSessionControl.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace voxlet::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;

// The transcriber alone: the recording is a file of 1600 frames at 16 kHz,
// the engine a scripted one handed in, the rest of the session a fake.
class AudioEngineTranscriberTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the manual executor has to be
    // installed first, and shared takes config, clock, system, player and willChange, so it stands
    // below them.
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<Config> config = makeTestConfig();
    std::shared_ptr<FakeSystemAudioEngine> system = std::make_shared<FakeSystemAudioEngine>();
    std::shared_ptr<FakePlayerNode> player = std::make_shared<FakePlayerNode>();
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    std::shared_ptr<ScriptedTranscriptionEngine> scripted = std::make_shared<ScriptedTranscriptionEngine>();
    concurrency::WillChangePublisher willChange;
    AudioEngineSharedState shared{config, clock, system, player, AudioNowPlayingHandling::noop(), &willChange};
    FakeSessionControl session{shared};
    // Declared last, so it goes before the state and session it works on. A test may reset it
    // early, hence the null check in TearDown.
    std::unique_ptr<AudioEngineTranscriber> transcriber;

    void SetUp() override {
        useRecognitionTestSettings(*config);
        scripted->clock = clock.get();
        session.recording = freshFolder("transcriber") / "recording.wav";
        {
            // The inner scope drops the writer before the transcriber is built. 1600 samples at
            // 16000 a second make the 0.1 s that the first test expects as duration.
            auto file = AudioFile::createForWriting(session.recording, AudioFormat{16000, 1});
            const std::vector<float> samples(1600, 0.25f);
            file->write(samples.data(), static_cast<std::uint32_t>(samples.size()));
        }
        transcriber = std::make_unique<AudioEngineTranscriber>(shared, session, nullptr, scripted, nullptr);
        // Without this state a stop would be answered with an empty result and no engine call.
        shared.publish(AudioEngineState::recording);
        // The recording is still being captured when the transcriber stops it.
        shared.graph.installRecordingTap(1600, AudioFormat{16000, 1}, [](const AudioBufferView&) {});
    }

    void TearDown() override {
        // Order matters: the stop releases a pending run, the hour outlasts the 5 s engine delays,
        // and draining lets woken tasks finish while the transcriber still exists. The second
        // drain takes what its destruction leaves queued.
        if (transcriber) transcriber->stopTranscription();
        clock->advance(1h);
        settle();
        transcriber.reset();
        settle();
    }

    // The trace collector answers from its own executor: the main actor is
    // drained a while, so every run ends before the test does.
    void settle() {
        // The condition is never true, so each round lasts until its 10 ms limit, about 200 ms in
        // all.
        for (int i = 0; i < 20; ++i) main->runUntil([] { return false; }, std::chrono::milliseconds(10));
    }

    concurrency::TaskHandle<TranscriptionResult> stopAndTranscribe() {
        auto body = [this] {
            return transcriber->stopRecordingAndTranscribe(std::nullopt, shared.settings.transcription(std::nullopt));
        };
        return spawn(MainActor::executor(), std::move(body));
    }
};

TEST_F(AudioEngineTranscriberTest, TheAwaitedTranscriptionGivesTheTextAndWhatTheRunSaysOfItself) {
    auto handle = stopAndTranscribe();
    // The 10 s only bounds a hung run; asserting here keeps get() from being called on an
    // unfinished task.
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 10s));
    const auto result = handle.get();
    EXPECT_EQ(result.text, std::optional<std::string>("hello world"));
    ASSERT_TRUE(result.metadata);
    EXPECT_EQ(result.metadata->engine, std::optional<std::string>("parakeet"));
    ASSERT_TRUE(result.metadata->audioDuration);
    EXPECT_DOUBLE_EQ(*result.metadata->audioDuration, 0.1);
    ASSERT_EQ(scripted->requests.size(), 1u);
    EXPECT_EQ(scripted->requests[0].recordingURL, session.recording);
    EXPECT_EQ(scripted->requests[0].languageCode, "de");
    EXPECT_EQ(shared.state(), AudioEngineState::idle);
    // The capture was ended through the recorder and, without a chime, the
    // graph torn down; the session was never stopped.
    EXPECT_GE(session.count("stopCapture invalidating"), 1);
    EXPECT_EQ(session.count("teardownEngine"), 1);
    EXPECT_EQ(session.count("stop"), 0);
}

TEST_F(AudioEngineTranscriberTest, OutsideARecordingTheAwaitedTranscriptionIsNoneAtOnce) {
    for (const auto state : {AudioEngineState::idle, AudioEngineState::speaking, AudioEngineState::transcribing}) {
        shared.publish(state);
        // Cleared after the publish, so a call found below can only come from the refused stop.
        session.calls.clear();
        auto handle = stopAndTranscribe();
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 10s));
        EXPECT_EQ(handle.get(), TranscriptionResult{}) << AudioEngineState(state).description();
        EXPECT_TRUE(session.calls.empty());
    }
    EXPECT_EQ(scripted->calls(), 0);
}

TEST_F(AudioEngineTranscriberTest, AStopReleasesTheAwaitingCallerWithNothingAndStopsTheEngineOnce) {
    scripted->delay = 5s;
    auto handle = stopAndTranscribe();
    // Waiting for the engine call puts the stop in the middle of the run. The clock stands still
    // until the end, so only the stop can release the caller.
    ASSERT_TRUE(main->runUntil([&] { return scripted->calls() == 1; }, 10s));
    EXPECT_EQ(shared.state(), AudioEngineState::transcribing);
    transcriber->stopTranscription();
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 10s));
    EXPECT_EQ(handle.get(), TranscriptionResult{});
    main->runUntilIdle();
    EXPECT_EQ(scripted->stops, 1);
    EXPECT_EQ(shared.state(), AudioEngineState::idle);
    // The run's late answer changes nothing.
    clock->advance(10s);
    main->runUntilIdle();
    EXPECT_EQ(shared.state(), AudioEngineState::idle);
}

TEST_F(AudioEngineTranscriberTest, AGoneTranscriberTellsAWaitingCompletionOnceThatThereIsNothing) {
    scripted->delay = 5s;
    ListenCalls listen;
    auto body = [this, &listen] {
        return transcriber->stopRecordingAndTranscribe(std::nullopt, shared.settings.transcription(std::nullopt),
                                                       listen.completion());
    };
    auto handle = spawn(MainActor::executor(), std::move(body));
    ASSERT_TRUE(main->runUntil([&] { return scripted->calls() == 1; }, 10s));
    EXPECT_TRUE(listen.calls.empty());
    // Nothing is pumped between this and the check, so the destructor itself has to call the
    // completion.
    transcriber.reset();
    ASSERT_EQ(listen.calls.size(), 1u);
    EXPECT_FALSE(listen.calls[0].first);
    EXPECT_FALSE(listen.calls[0].second);
    clock->advance(10s);
    main->runUntilIdle();
    EXPECT_EQ(listen.calls.size(), 1u);
}

} // namespace
} // namespace voxlet::test
