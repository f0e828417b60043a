/*
 * Tests the part of the session that reads text aloud, from synthesis through scheduling on the
 * player to the end or a stop. Time comes from a test clock and main-actor work runs only when a
 * test pumps it, so a test has to advance both for a reading to progress. The reader, the fake
 * session and the test share one state object, through which playback, pause and graph changes are
 * observed. The fake session records the calls it gets, which shows what the reader asks of it.
 */
#include "VoxletCore/Session/detail/AudioEngineReader.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include "VoxletCore/Session/FakeSessionControl.hpp"
#include "VoxletCore/Session/SpeakingFixture.hpp"

#include <gtest/gtest.h>

namespace voxlet::test {
namespace {

using concurrency::MainActor;

// The reader alone: the fake graph, a player that plays on a test clock and
// a scripted synthesiser, with the rest of the session a fake.
class AudioEngineReaderTest : public ::testing::Test {
protected:
    // Comes first so that the manual executor is in place before the other members are built.
    // Tasks spawned on the main actor then wait until a test runs them.
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<Config> config = makeTestConfig();
    std::shared_ptr<concurrency::TestClock> clock = std::make_shared<concurrency::TestClock>();
    std::shared_ptr<FakeSystemAudioEngine> system = std::make_shared<FakeSystemAudioEngine>();
    std::shared_ptr<ClockedPlayerNode> player = std::make_shared<ClockedPlayerNode>(clock);
    std::shared_ptr<ScriptedSynthesizer> synth = std::make_shared<ScriptedSynthesizer>(clock);
    concurrency::WillChangePublisher willChange;
    // Members are built in the order of declaration. The configuration, clock, system, player and
    // publisher passed in here must therefore stand above this line, and the session and reader
    // that use the state below it.
    AudioEngineSharedState shared{config, clock, system, player, AudioNowPlayingHandling::noop(), &willChange};
    FakeSessionControl session{shared};
    std::unique_ptr<AudioEngineReader> reader;
    std::vector<concurrency::TaskHandle<void>> started;

    void SetUp() override {
        config->appSupportDirOverride = freshFolder("reader");
        config->enableDebugLogging = false;
        config->isInterruptionEnabled = false;
        config->diffusionSteps = std::int64_t{8};
        config->selectedVoiceID = std::string("T1");
        writeVoice(*config, "T1", 1);
        // The player gets a pointer into the shared graph, so it must not use the unit after the
        // shared state is gone.
        player->unit = &shared.graph.timePitch();
        reader = std::make_unique<AudioEngineReader>(shared, session, synth);
    }

    void TearDown() override {
        // Order matters: the tasks call into the reader, so they are stopped, cancelled and run
        // out before it is destroyed. Moving the clock an hour ahead wakes whatever still sleeps
        // on it. The second drain handles work queued by the destruction itself.
        reader->stopSpeaking();
        for (auto& handle : started) handle.cancel();
        clock->advance(std::chrono::hours(1));
        drain();
        reader.reset();
        drain();
    }

    // Starts a reading without waiting for it, and keeps the handle so that TearDown can cancel a
    // reading the test left unfinished.
    concurrency::TaskHandle<void> speak(std::string text) {
        auto body = [this, text = std::move(text)] {
            return reader->speak(text, shared.settings.speaking(), std::nullopt);
        };
        auto handle = spawn(MainActor::executor(), std::move(body));
        started.push_back(handle);
        return handle;
    }
    void drain() {
        // The condition is never true, so each pass goes on to its 5 ms limit. This gives work
        // arriving from other threads a chance to be run too.
        for (int i = 0; i < 5; ++i) main->runUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    // Moves the clock in steps of 10 ms and runs the main actor after each, so 2 s takes 200
    // steps. One large jump would let the reader react only once, after the whole span had passed.
    void play(concurrency::Clock::Duration total) {
        for (concurrency::Clock::Duration passed{0}; passed < total; passed += 10ms) {
            clock->advance(10ms);
            main->runUntilIdle();
        }
    }
    bool aChunkWasScheduled() const {
        // Buffers of 80 samples or fewer do not count as speech, so a non-empty schedule alone is
        // not enough.
        return std::any_of(player->scheduled.begin(), player->scheduled.end(),
                           [](const auto& samples) { return samples.size() > 80; });
    }
};

TEST_F(AudioEngineReaderTest, StopPlaybackReleasesAWaitingChimeAndClearsThePause) {
    auto completion = std::make_shared<AudioEngineFeedbackCompletion>();
    shared.recordingFeedbackCompletion = completion;
    bool released = false;
    auto waiter = [&, completion]() -> concurrency::Task<void> {
        co_await completion->wait();
        released = true;
    };
    auto handle = spawn(MainActor::executor(), waiter);
    // Lets the waiter reach its wait before playback is stopped; otherwise the test would not show
    // that a suspended waiter is released.
    main->runUntilIdle();
    session.setState(AudioEngineState::speaking);
    shared.setPlaybackPaused(true);
    // The dims must account for the data: 1 x 2 x 3 for the six values of the first block and 1 x
    // 2 x 1 for the two of the second.
    reader->setSpeakVoice(VoiceStyle::parse(R"({"style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},
        "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}})",
                                            "F2"));
    ASSERT_EQ(reader->activeSpeakVoiceID(), "F2");
    reader->stopPlayback();
    main->runUntilIdle();
    EXPECT_TRUE(released);
    EXPECT_FALSE(shared.isPlaybackPaused());
    // Stopping drops the voice that was set, and the reader then reports "M1", not the "T1"
    // selected in the configuration.
    EXPECT_EQ(reader->activeSpeakVoiceID(), "M1");
    EXPECT_EQ(shared.recordingFeedbackCompletion, nullptr);
}

TEST_F(AudioEngineReaderTest, AReadingIsPlayedToItsEndAskingTheSessionOnlyForItsStatesAndOneTeardown) {
    auto reading = speak("Hello there.");
    ASSERT_TRUE(main->runUntil([&] { return aChunkWasScheduled(); }, std::chrono::seconds(10)));
    // The clock stands still until here, so the chunk was scheduled but could not finish playing.
    // Two seconds let it reach its end.
    play(2s);
    ASSERT_TRUE(main->runUntil([&] { return reading.isDone(); }, std::chrono::seconds(10)));
    EXPECT_EQ(shared.state(), AudioEngineState::idle);
    EXPECT_EQ(synth->calls.size(), 1u);
    EXPECT_EQ(reader->chunkQueue().size(), 1u);
    // The engine was not running, so the reading started from a clean graph.
    EXPECT_EQ(session.calls, (std::vector<std::string>{"setState speaking", "teardownEngine", "setState speaking",
                                                       "setState idle"}));
    EXPECT_TRUE(shared.graph.isPlayerNodeAttached());
    EXPECT_TRUE(shared.graph.isPlayerWiredThroughTimePitch());
}

// A reading on a running graph the chimes left wired takes the player back
// to the speech route, with its long queue.
TEST_F(AudioEngineReaderTest, AReadingWhereTheChimesLeftThePlayerConnectsItForSpeech) {
    // Attaching comes before wiring, and the wiring leaves the player on the feedback route the
    // reading has to change.
    shared.graph.attachIfNeeded();
    shared.graph.wirePlayerNodeWithoutTimePitch(AudioFormat{48000, 1});
    // Marking the engine as running keeps the reading from starting with a teardown, so the old
    // wiring is still there when it begins.
    system->running = true;
    auto reading = speak("Hello there.");
    ASSERT_TRUE(main->runUntil([&] { return aChunkWasScheduled(); }, std::chrono::seconds(10)));
    // The first connection is the one made by this test, so at least one more has to come from the
    // reading.
    ASSERT_GE(system->connectedRoutes.size(), 2u);
    EXPECT_EQ(system->connectedRoutes.front(), PlaybackRoute::feedback);
    EXPECT_EQ(system->connectedRoutes.back(), PlaybackRoute::speech);
    EXPECT_EQ(shared.graph.playbackRoute(), PlaybackRoute::speech);
    play(2s);
    ASSERT_TRUE(main->runUntil([&] { return reading.isDone(); }, std::chrono::seconds(10)));
}

TEST_F(AudioEngineReaderTest, StopSpeakingReleasesTheCallerAndTheLateSynthesisIsNeverPlayed) {
    // The delay runs on the test clock, which is not advanced before the stop. The synthesis is
    // thus certain to be under way when the reading is stopped.
    synth->delay = 1s;
    auto reading = speak("Hello there.");
    ASSERT_TRUE(main->runUntil([&] { return synth->calls.size() == 1; }, std::chrono::seconds(10)));
    const auto generation = reader->speakGeneration();
    reader->stopSpeaking();
    // The generation moves on with the stop, which sets the stopped reading apart from a later
    // one.
    EXPECT_EQ(reader->speakGeneration(), generation + 1);
    ASSERT_TRUE(main->runUntil([&] { return reading.isDone(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(reader->speakJourneyContinuation());
    // Passes the one-second mark at which the synthesis would deliver. Without this step the check
    // below would hold simply because no audio had been made yet.
    play(2s);
    EXPECT_FALSE(aChunkWasScheduled());
    // Stopping the speech stays within the reader; the session as a whole must not be asked to
    // stop.
    EXPECT_EQ(session.count("stop"), 0);
}

} // namespace
} // namespace voxlet::test
