/*
 * Tests an AudioEngineClient at several levels: the live client over the core engine on fake audio
 * hardware, the audio-engine feature driving that client, and the live binding over an engine
 * double that writes down its calls. The last tests cover the unset client and the test client.
 * Work for the main actor waits in a manual executor until a test pumps it with run, runUntil or
 * runUntilIdle, so a test can look at the state before and after a queued job. Stream elements
 * pass through a yield queue into a StreamCollector, so tests wait for a number of elements, then
 * settle before they check that nothing further came.
 */
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"

#include "Voxlet/App/AudioEngineLiveStreams.hpp"
#include "Voxlet/App/detail/AudioEngineLiveBinding.hpp"
#include "Voxlet/Logic/AudioControl/AudioEngineFeature.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

#include "../Logic/AudioControl/AudioEngineFeatureFakes.hpp"
#include "../Logic/AudioControl/StreamCollector.hpp"
#include "../Logic/Lifecycle/ClientTestSupport.hpp"

#include "VoxletCore/Audio/FakeAudioSystem.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;

class AudioEngineClientTest : public ::testing::Test {
protected:
    // Declared first, so the manual executor is installed before the other members are initialised
    // and before SetUp builds the engine. A job posted to the main actor then waits for a test to
    // pump it.
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<Config> config = voxlet::test::makeTestConfig();
    std::shared_ptr<voxlet::test::FakeSystemAudioEngine> system = std::make_shared<voxlet::test::FakeSystemAudioEngine>();
    std::shared_ptr<voxlet::test::FakeAudioDeviceManager> devices = std::make_shared<voxlet::test::FakeAudioDeviceManager>();
    std::shared_ptr<AudioEngine> engine;
    AudioEngineClient client;

    // The client is made last because it binds to the finished engine. Tests change the engine
    // directly through inside(*engine) and watch the result through the client.
    void SetUp() override {
        config->enableSoundFeedback = false;
        engine = std::make_shared<AudioEngine>(devices, nullptr, system, std::make_shared<voxlet::test::FakePlayerNode>(),
                                               nullptr, nullptr, config, std::make_shared<concurrency::ContinuousClock>(),
                                               AudioNowPlayingHandling::noop(), nullptr);
        client = AudioEngineClient::live(engine);
    }

    // The order matters. The engine stops while the fixture still holds it, and the first pump
    // runs what stopping queued. Then the fixture drops its client and its engine, and the second
    // pump runs whatever their release queued while the manual executor is still there.
    void TearDown() override {
        engine->stop();
        main->runUntilIdle();
        client = {};
        engine.reset();
        main->runUntilIdle();
    }

    // Pumps the main actor until the collector holds at least count elements, and answers false if
    // that takes longer than 5 seconds. More than count may have arrived by then, so tests compare
    // the whole list of values afterwards.
    template <class T>
    bool waitFor(const StreamCollector<T>& collector, std::size_t count) {
        return main->runUntil([&] { return collector.count() >= count; }, 5s);
    }
    // Lets elements already on their way arrive (they hop through the yield queue).
    void settle() {
        // Posts a marker behind the elements already in the yield queue. Once the marker has run,
        // those elements have been handed on, and the last runUntilIdle lets main-actor work that
        // they caused finish.
        std::atomic<bool> flushed = false;
        AudioEngineLiveStreams::yieldQueue().post([&] { flushed = true; });
        main->runUntil([&] { return flushed.load(); }, 5s);
        main->runUntilIdle();
    }
};

// ---- Published values

TEST_F(AudioEngineClientTest, StatusStreamStartsWithTheCurrentStateAndDropsOnlyEqualRepeats) {
    // Set before subscribing, so the first element shows that the stream begins with the current
    // state and not with a fixed idle.
    inside(*engine).setState(AudioEngineState::transcribing);
    StreamCollector<AudioEngineState> status(client.statusStream());
    ASSERT_TRUE(waitFor(status, 1));
    inside(*engine).setState(AudioEngineState::idle);
    inside(*engine).setState(AudioEngineState::idle);
    inside(*engine).setState(AudioEngineState::recording);
    inside(*engine).setState(AudioEngineState::makeFailed("a"));
    inside(*engine).setState(AudioEngineState::makeFailed("b"));
    inside(*engine).setState(AudioEngineState::makeFailed("b"));
    // Six changes follow the starting value, and the second idle and the second failure "b" are
    // dropped as repeats: 1 + 6 - 2 = 5. Failures "a" and "b" both pass because their messages
    // differ.
    ASSERT_TRUE(waitFor(status, 5));
    // Without this, an unwanted repeat still on its way would arrive after the comparison and go
    // unnoticed.
    settle();
    EXPECT_EQ(status.values(),
              (std::vector<AudioEngineState>{AudioEngineState::transcribing, AudioEngineState::idle,
                                             AudioEngineState::recording, AudioEngineState::makeFailed("a"),
                                             AudioEngineState::makeFailed("b")}));
    EXPECT_FALSE(status.ended());
}

TEST_F(AudioEngineClientTest, PlayingStreamChangesOnlyWhenSpeakingStartsOrEnds) {
    StreamCollector<bool> playing(client.isPlayingStream());
    ASSERT_TRUE(waitFor(playing, 1));
    // With the starting value, the states map to false, false, false, true, false, false. Dropping
    // equal neighbours leaves false, true, false, so three elements are awaited although five
    // states are set.
    inside(*engine).setState(AudioEngineState::recording);
    inside(*engine).setState(AudioEngineState::transcribing);
    inside(*engine).setState(AudioEngineState::speaking);
    inside(*engine).setState(AudioEngineState::idle);
    inside(*engine).setState(AudioEngineState::makeFailed("x"));
    ASSERT_TRUE(waitFor(playing, 3));
    settle();
    EXPECT_EQ(playing.values(), (std::vector<bool>{false, true, false}));
}

TEST_F(AudioEngineClientTest, EveryStatusStreamIsItsOwnAndEndingOneLeavesTheOther) {
    StreamCollector<AudioEngineState> first(client.statusStream());
    StreamCollector<AudioEngineState> second(client.statusStream());
    ASSERT_TRUE(waitFor(first, 1) && waitFor(second, 1));
    // Only the first stream ends. The pump lets that take effect before the next state change, so
    // the first collector must stay at its starting value while the second receives recording.
    first.stop();
    main->runUntilIdle();
    inside(*engine).setState(AudioEngineState::recording);
    ASSERT_TRUE(waitFor(second, 2));
    settle();
    EXPECT_EQ(first.values().size(), 1u);
}

// The published-value stream on its own, with a publisher that counts.
struct CountingPublisher {
    // The counters are shared pointers because the struct is copied into lambdas. Every copy
    // counts into the same two numbers, which the test reads through its own instance.
    std::shared_ptr<std::atomic<int>> subscribed = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> cancelled = std::make_shared<std::atomic<int>>(0);
    // Runs inside the subscribe call, after the first value was sent and before the Subscription
    // is returned. A test uses it to end the stream at exactly that moment.
    std::function<void()> duringSubscribe;

    PublisherOf<int> publisher() const {
        // Copies the struct as it is when publisher() is called, so a duringSubscribe assigned
        // later is not seen by a publisher already made.
        auto self = *this;
        return [self](std::function<void(const int&)> sink) {
            ++*self.subscribed;
            sink(7);
            if (self.duringSubscribe) self.duringSubscribe();
            // Keeps the sink until cancelled, as a published value does.
            auto cancelled = self.cancelled;
            // The count goes up when the Subscription runs its cancel function. The function also
            // owns the sink, so the sink lives as long as the subscription does.
            return concurrency::Subscription([cancelled, sink = std::move(sink)] { ++*cancelled; });
        };
    }
};

TEST_F(AudioEngineClientTest, AStreamEndedBeforeItsSubscriptionJobRanNeverSubscribes) {
    CountingPublisher counting;
    {
        // The stream is destroyed at the closing brace, before the main actor is pumped. The
        // queued subscription job then finds its consumer gone and must not call the publisher at
        // all.
        auto stream = AudioEngineLiveStreams::stream<int>([counting] { return counting.publisher(); });
    }
    main->runUntilIdle();
    EXPECT_EQ(*counting.subscribed, 0);
}

TEST_F(AudioEngineClientTest, AConsumerGoneWhileTheSubscriptionIsMadeLeavesNoSubscriptionBehind) {
    CountingPublisher counting;
    // Captures counting by reference on purpose. The publisher is made only when the queued job
    // runs, and by then duringSubscribe has been set below. A capture by value would copy the
    // struct while that function was still empty.
    auto stream = std::make_optional(AudioEngineLiveStreams::stream<int>([&counting] { return counting.publisher(); }));
    // Ends the stream while its subscription is still being made, when there is no Subscription
    // yet to cancel. The one returned afterwards must be cancelled all the same, so both counters
    // end at 1.
    counting.duringSubscribe = [&stream] { stream.reset(); };
    main->runUntilIdle();
    EXPECT_EQ(*counting.subscribed, 1);
    EXPECT_EQ(*counting.cancelled, 1);
}

TEST_F(AudioEngineClientTest, AnEndedStreamCancelsItsSubscription) {
    CountingPublisher counting;
    auto stream = std::make_optional(AudioEngineLiveStreams::stream<int>([counting] { return counting.publisher(); }));
    main->runUntilIdle();
    EXPECT_EQ(*counting.cancelled, 0);
    // The main actor is not pumped between this and the check, so the cancellation has to happen
    // during the reset itself and not in a later job.
    stream.reset();
    EXPECT_EQ(*counting.cancelled, 1);
}

TEST_F(AudioEngineClientTest, TheYieldQueueCarriesItsLabel) {
    EXPECT_EQ(AudioEngineLiveStreams::yieldQueue().label(), "com.voxlet.audio-engine.stream-yield");
}

// ---- Handler slots

struct EventLog {
    // Shared, so the handlers given to the engine write into the same list the test reads, and
    // keep it alive as long as they exist.
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    std::function<void(const std::string&)> handler() const {
        auto kept = seen;
        return [kept](const std::string& event) { kept->push_back(event); };
    }
};

TEST_F(AudioEngineClientTest, TheNewestEventStreamOwnsTheHandlerAndTheLastOwnerRestoresTheFirstOne) {
    EventLog prior;
    engine->setOnEvent(prior.handler());
    // Opening a stream only queues the job that installs its handler. The pump below has to run
    // before engine->onEvent() returns the stream's handler and not the prior one.
    StreamCollector<std::string> first(client.eventsStream());
    main->runUntilIdle();
    // Calls whatever handler is installed at this moment, which stands in for the engine raising
    // an event.
    engine->onEvent()("a");
    ASSERT_TRUE(waitFor(first, 1));

    // The second stream takes the slot over from the first. From here "b" reaches the second
    // stream and the prior handler, but no longer the first stream, which stays at "a".
    StreamCollector<std::string> second(client.eventsStream());
    main->runUntilIdle();
    engine->onEvent()("b");
    ASSERT_TRUE(waitFor(second, 1));
    main->runUntilIdle();
    EXPECT_EQ(first.values(), std::vector<std::string>{"a"});
    EXPECT_EQ(second.values(), std::vector<std::string>{"b"});

    first.stop(); // not the owner: nothing changes
    main->runUntilIdle();
    engine->onEvent()("c");
    ASSERT_TRUE(waitFor(second, 2));

    // Ending the owner puts the prior handler back. So "d" is added to the prior list, while the
    // second stream keeps only "b" and "c".
    second.stop();
    main->runUntilIdle();
    engine->onEvent()("d");
    main->runUntilIdle();
    // Each owner called the first handler before yielding; after the last
    // owner the first handler is the engine's own again.
    EXPECT_EQ(*prior.seen, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(second.values(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(AudioEngineClientTest, AnEventStreamOverNoHandlerLeavesNoneBehind) {
    StreamCollector<std::string> events(client.eventsStream());
    main->runUntilIdle();
    // The stream's own handler is in place now. The engine had none before, so ending the stream
    // must leave the slot empty again and not leave a handler that does nothing.
    ASSERT_TRUE(engine->onEvent());
    events.stop();
    main->runUntilIdle();
    EXPECT_FALSE(engine->onEvent());
}

// Level streams differ from event streams. An event stream passes each event on to the handler it
// replaced, whereas a level stream keeps that handler silent while it is open, so priorCalls stays
// 0 until the stream has ended.
TEST_F(AudioEngineClientTest, ALevelStreamHoldsBackTheHandlerItReplacedUntilItEnds) {
    auto priorCalls = std::make_shared<int>(0);
    engine->setAudioLevelsHandler([priorCalls](const std::vector<float>&) { ++*priorCalls; });
    StreamCollector<std::vector<float>> levels(client.audioLevelsStream());
    main->runUntilIdle();
    engine->audioLevelsHandler()({0.25f, 0.5f});
    ASSERT_TRUE(waitFor(levels, 1));
    EXPECT_EQ(levels.values(), (std::vector<std::vector<float>>{{0.25f, 0.5f}}));
    EXPECT_EQ(*priorCalls, 0);

    levels.stop();
    main->runUntilIdle();
    engine->audioLevelsHandler()({1.0f});
    EXPECT_EQ(*priorCalls, 1);
}

TEST_F(AudioEngineClientTest, AStreamEndedBeforeItsInstallRanStillInstallsAndThenRestores) {
    EventLog prior;
    engine->setOnEvent(prior.handler());
    {
        auto stream = client.eventsStream(); // ended at once, install job still queued
    }
    main->runUntilIdle();
    engine->onEvent()("x");
    // One entry shows that the prior handler heard the event exactly once, so the ended stream
    // left neither a gap nor a second call behind.
    EXPECT_EQ(*prior.seen, std::vector<std::string>{"x"});
    // The restored handler is the first one itself, not a wrapper around it:
    // a new stream captures it again as its prior.
    StreamCollector<std::string> next(client.eventsStream());
    main->runUntilIdle();
    engine->onEvent()("y");
    ASSERT_TRUE(waitFor(next, 1));
    EXPECT_EQ(*prior.seen, (std::vector<std::string>{"x", "y"}));
}

TEST_F(AudioEngineClientTest, AnOlderStreamOpenedLaterThanANewerOneNeverInstalls) {
    // Two streams made before either install job runs: only the newest installs.
    StreamCollector<std::string> older(client.eventsStream());
    StreamCollector<std::string> newer(client.eventsStream());
    main->runUntilIdle();
    engine->onEvent()("z");
    ASSERT_TRUE(waitFor(newer, 1));
    main->runUntilIdle();
    EXPECT_TRUE(older.values().empty());
    newer.stop();
    main->runUntilIdle();
    // The slot is empty again, so the newer stream did not take a handler of the older one as its
    // prior. Had the older stream installed first, ending the newer one could have brought that
    // handler back.
    EXPECT_FALSE(engine->onEvent());
}

TEST_F(AudioEngineClientTest, TwoClientsOverOneEngineKeepTheirOwnSlots) {
    // A second live client over the same engine has its own record of who owns the handler. It
    // treats the handler of the first client like any other prior handler, to be called and later
    // restored.
    auto other = AudioEngineClient::live(engine);
    StreamCollector<std::string> mine(client.eventsStream());
    // Pumped before the other stream is opened, so that mine is installed first and becomes the
    // prior handler of theirs.
    main->runUntilIdle();
    StreamCollector<std::string> theirs(other.eventsStream());
    main->runUntilIdle();
    // The other client's slot took the handler mine installed as its prior:
    // both hear the event, mine through the other's chain.
    engine->onEvent()("e");
    ASSERT_TRUE(waitFor(theirs, 1) && waitFor(mine, 1));
    // Ends the outer link of the chain first. That restores the handler of mine, so "f" still
    // arrives there, and ending mine then leaves the slot empty as it was at the start.
    theirs.stop();
    main->runUntilIdle();
    engine->onEvent()("f");
    ASSERT_TRUE(waitFor(mine, 2));
    mine.stop();
    main->runUntilIdle();
    EXPECT_FALSE(engine->onEvent());
}

// ---- Operations

TEST_F(AudioEngineClientTest, StopFromTheMainThreadHasTakenEffectWhenItReturns) {
    inside(*engine).setState(AudioEngineState::speaking);
    // No pump follows. On the main thread the call must stop the engine directly, not queue a job
    // for later.
    client.stop();
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(AudioEngineClientTest, StopFromAnotherThreadReturnsFirstAndTheEngineStopsOnTheMainActor) {
    inside(*engine).setState(AudioEngineState::speaking);
    std::atomic<bool> returned = false;
    concurrency::backgroundExecutor().post([&] {
        client.stop();
        returned = true;
    });
    // Waits without running the main actor's jobs.
    for (int i = 0; i < 5000 && !returned; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(returned);
    // The background call has returned, but the main actor has not been pumped, so the engine must
    // still be speaking. The stop takes effect only in the pump that follows.
    EXPECT_EQ(engine->state(), AudioEngineState::speaking);
    main->runUntilIdle();
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(AudioEngineClientTest, StopTranscriptionMakesTheRunningTranscriptionStaleAndTheEngineIdle) {
    inside(*engine).setState(AudioEngineState::transcribing);
    // Read before the call so that the check is for a step of exactly one. Both checks come
    // without a pump, so the call has to act at once on the main thread.
    const auto generation = inside(*engine).transcriptionGeneration();
    client.stopTranscription();
    EXPECT_EQ(inside(*engine).transcriptionGeneration(), generation + 1);
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(AudioEngineClientTest, StopAndTranscribeOnAnIdleEngineAnswersNothingWithoutThrowing) {
    const auto result = run(*main, client.stopRecordingAndTranscribe(std::nullopt));
    // Both parts of the pair are empty. An idle engine has nothing to transcribe, and that counts
    // as an answer, not an error.
    EXPECT_FALSE(result.first);
    EXPECT_FALSE(result.second);
}

TEST_F(AudioEngineClientTest, RetranscribeAnswersTheEnginesOutcome) {
    // The same source is asked for twice and only the engine's state differs. Idle with nothing
    // recorded gives unavailable, while speaking gives busy.
    EXPECT_EQ(run(*main, client.retranscribe(RetranscriptionSource::latest())).kind, RetranscriptionOutcome::unavailable);
    inside(*engine).setState(AudioEngineState::speaking);
    EXPECT_EQ(run(*main, client.retranscribe(RetranscriptionSource::latest())).kind, RetranscriptionOutcome::busy);
}

TEST_F(AudioEngineClientTest, PermissionReadsAndRequestsGoThroughTheEngine) {
    devices->status = MicrophonePermissionStatus::denied;
    EXPECT_EQ(run(*main, client.microphonePermissionStatus()), MicrophonePermissionStatus::denied);
    // Two ways of answering are tried: this requester completes in a later main-actor job, the
    // next one completes inside the call itself. The client has to return the answer in both
    // cases, and run pumps the main actor so that the later one can arrive.
    inside(*engine).setPermissionRequester([](std::function<void(bool)> completion) {
        // The answer arrives later, on the main actor, as the system's does.
        MainActor::executor().post([completion] { completion(false); });
    });
    EXPECT_FALSE(run(*main, client.requestMicrophonePermission()));
    inside(*engine).setPermissionRequester([](std::function<void(bool)> completion) { completion(true); });
    EXPECT_TRUE(run(*main, client.requestMicrophonePermission()));
}

TEST_F(AudioEngineClientTest, WithNoServerAtItsAddressTheSoundServerIsUnavailable) {
    // Points PulseAudio clients at a socket path inside a fresh folder where nothing exists. The
    // result then does not depend on whether the machine running the test has a sound server.
    voxlet::test::ScopedEnvironmentVariable nowhere(
        "PULSE_SERVER", "unix:" + (voxlet::test::freshFolder("nopulse") / "none").string());
    EXPECT_FALSE(run(*main, client.soundServerAvailable()));
}

TEST_F(AudioEngineClientTest, TeardownAndCleanupReturnAfterTheEngineHasDoneThem) {
    // Two audio files and one text file are put here. Cleanup must remove the first two and leave
    // keep.txt, so it has to choose files and not empty the folder.
    const auto folder = config->temporaryDirectory();
    { std::ofstream(folder / "recording.wav") << "x"; }
    { std::ofstream(folder / "chunk_1.wav") << "x"; }
    { std::ofstream(folder / "keep.txt") << "x"; }
    run(*main, client.cleanupOldArtifacts());
    EXPECT_FALSE(std::filesystem::exists(folder / "recording.wav"));
    EXPECT_FALSE(std::filesystem::exists(folder / "chunk_1.wav"));
    EXPECT_TRUE(std::filesystem::exists(folder / "keep.txt"));

    // Building the engine may already have stopped the system once, so the check is for a rise
    // above this count and not for a fixed number.
    const int stops = system->count("stop");
    run(*main, client.teardown());
    EXPECT_GT(system->count("stop"), stops);
}

TEST_F(AudioEngineClientTest, StartRecordingOnABusyEngineLeavesItsState) {
    inside(*engine).setState(AudioEngineState::transcribing);
    // The call must come back normally although the engine is busy, and the transcription already
    // under way keeps its state.
    run(*main, client.startRecording(std::nullopt));
    EXPECT_EQ(engine->state(), AudioEngineState::transcribing);
}

// ---- The audio-engine feature over this client and the real engine

// The reducer with the live client over the core's audio object on the fake
// graph; its other clients and its clock are the feature tests' fakes. The
// engine's status reaches the mirror through the yield queue, as in the
// program, so the order of status and transcript is the real one.
class AudioEngineFeatureOverTheEngineTest : public AudioEngineClientTest {
protected:
    using F = AudioEngineFeature;
    AudioEngineWorld world;
    // Counts the teardowns the feature asks for, apart from what the engine then does to its
    // graph. The tests compare it with the system's own reset count.
    int teardownRequests = 0;
    std::unique_ptr<Store<F::State, F::Action>> store;

    // The base runs first because the rest needs its engine and client. The store is made last,
    // since its dependencies include the wrapped live client.
    void SetUp() override {
        AudioEngineClientTest::SetUp();
        config->selectedTranscriptionEngine = TranscriptionEngineType::parakeet;
        // Both formats are 16000 Hz mono, the rate that record() uses to size its buffers.
        system->tapFormat = system->inputFormat = AudioFormat{16000, 1};
        // Replaces the transcription step, so a recording yields "Hello" without any speech model.
        inside(*engine).setTranscribeAction(
            [](TranscriptionRequest) -> concurrency::Task<std::string> { co_return "Hello"; });
        auto live = client;
        // Keeps the original operation before the copy's member is replaced. The wrapper counts
        // the request and then calls the original, so the engine is still torn down.
        auto teardown = live.teardown;
        live.teardown = [this, teardown] {
            ++teardownRequests;
            return teardown();
        };
        // The fakes are installed first and the live client is set after them, so the live one is
        // what the reducer finds whatever the fakes provide.
        store = std::make_unique<Store<F::State, F::Action>>(F::State{}, reducer(F{}), [this, live](DependencyValues& values) {
            world.install(values);
            values.set<AudioEngineClient>(live);
        });
        // Sent before any test body, and settled, so the engine's status is already being mirrored
        // when a test starts recording.
        store->send(F::internal(F::Internal::Task{}));
        settle();
    }

    // The store goes before the base fixture, because its effects may still use the client and the
    // engine. The pump lets their cancellation finish while both exist.
    void TearDown() override {
        store.reset();
        main->runUntilIdle();
        AudioEngineClientTest::TearDown();
    }

    // Waits for the feature's copy of the status, which lags behind the engine because it travels
    // through the yield queue. Only the case is compared, so a failure's message plays no part.
    bool mirrorIs(AudioEngineState::Case kind) {
        return main->runUntil([&] { return store->state().status.kind() == kind; }, 5s);
    }
    bool logged(const std::string& line) {
        return std::count(world.logs.begin(), world.logs.end(), line) > 0;
    }

    // Starts a recording through the feature and feeds it a little sound.
    void record() {
        // Takes earlier log lines out, so that stopAndDeliver waits for this recording's
        // "Transcription finished" and not for one left by a recording before it.
        world.takeLogs();
        store->send(F::view(F::View::StartRecordingTriggered{std::nullopt}));
        // The tap must exist before any sound can be delivered to it, and the start runs in jobs
        // that need pumping.
        ASSERT_TRUE(main->runUntil([&] { return system->tap != nullptr; }, 5s));
        std::vector<float> first(RecordingCaptureSession::tapBufferSize(16000), 0.1f);
        // One full tap buffer is delivered before waiting for recording, so the capture has had
        // its first sound by the time the state is checked.
        system->deliver(first, system->tapFormat);
        ASSERT_TRUE(mirrorIs(AudioEngineState::recording));
        ASSERT_TRUE(main->runUntil([&] { return engine->recordingCaptureGate()->isWriteEnabled(); }, 5s));
        // 1600 samples at 16000 Hz are a tenth of a second. They are sent only after the capture
        // gate allows writing, so they fall inside the recording.
        std::vector<float> samples(1600, 0.25f);
        system->deliver(samples, system->tapFormat);
    }

    // Stops it; returns once the transcript has reached the feature and
    // what it started has begun waiting.
    void stopAndDeliver() {
        store->send(F::view(F::View::StopRecordingTriggered{std::nullopt}));
        ASSERT_TRUE(main->runUntil([&] { return logged("DEBUG: AudioEngineFeature: Transcription finished"); }, 5s));
        // The log line shows that the transcript arrived. Settling then lets the delayed follow-up
        // reach its wait on the fake clock, so that a later advance counts against it.
        settle();
    }
};

TEST_F(AudioEngineFeatureOverTheEngineTest, TheGraphIsTornDownOneSecondAfterAListen) {
    record();
    stopAndDeliver();
    EXPECT_EQ(store->state().status, AudioEngineState::idle);
    // Taken after the recording has stopped, so only the reset made by the delayed teardown is
    // counted.
    const int resets = system->count("reset");
    // Checks the limit from both sides: at 999 ms nothing may have happened, and 1 ms more makes
    // the full second. Each advance is settled, since the woken work still has to run on the main
    // actor.
    world.clock->advance(999ms);
    settle();
    EXPECT_EQ(teardownRequests, 0);
    world.clock->advance(1ms);
    settle();
    EXPECT_EQ(teardownRequests, 1);
    EXPECT_EQ(system->count("reset"), resets + 1) << "the engine's graph was let go";
}

TEST_F(AudioEngineFeatureOverTheEngineTest, ANewRecordingWithinTheSecondKeepsTheGraph) {
    record();
    stopAndDeliver();
    // Half of the second has passed when the next recording starts, which has to cancel the
    // pending teardown.
    world.clock->advance(500ms);
    settle();
    record();
    // Goes well past the end of the first wait. A teardown that had survived the new recording
    // would fire here and take away the running capture.
    world.clock->advance(2s);
    settle();
    EXPECT_EQ(teardownRequests, 0);
    EXPECT_EQ(engine->state(), AudioEngineState::recording);
    EXPECT_NE(system->tap, nullptr) << "the capture still runs";
}

// ---- Every operation reaches the engine, on the main actor

// An engine double with the core audio object's members, writing down each
// call and whether it came on the main actor.
class RecordingEngine {
public:
    // Holds one line per call in the order made, with its arguments written into the text, so a
    // single comparison checks order, arguments and number of calls.
    std::vector<std::string> calls;
    std::function<void(const std::string&)> eventHandler;

    const std::function<void(const std::string&)>& onEvent() const { return eventHandler; }
    void setOnEvent(std::function<void(const std::string&)> handler) { eventHandler = std::move(handler); }

    // A call made off the main actor gets the prefix "OFF MAIN ", which makes the comparison with
    // the expected list fail. No test needs a thread check of its own.
    void record(std::string call) { calls.push_back((MainActor::isIsolated() ? "" : "OFF MAIN ") + std::move(call)); }

    MicrophonePermissionStatus microphonePermissionStatus() {
        record("microphonePermissionStatus");
        // Restricted is neither the unset client's answer (notDetermined) nor the test client's
        // (authorized), so seeing it proves that the value came from this engine.
        return MicrophonePermissionStatus::restricted;
    }
    void requestMicrophonePermission(std::function<void(bool)> completion) {
        record("requestMicrophonePermission");
        completion(true);
    }
    concurrency::Task<void> startRecording(std::optional<VTraceContext> context) {
        record("startRecording " + (context ? context->traceID : "-"));
        co_return;
    }
    concurrency::Task<TranscriptionResult> stopRecordingAndTranscribe(std::optional<VTraceContext> context) {
        record("stopRecordingAndTranscribe " + (context ? context->traceID : "-"));
        co_return TranscriptionResult{std::string("words"), std::nullopt};
    }
    // The outcome is handed to the completion and not returned by the task, so the client has to
    // turn it into the return value of its own call.
    concurrency::Task<void> retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                         AudioEngining::RetranscriptionCompletion completion) {
        record("retranscribe " + source.fileName + (context ? " with context" : " without context"));
        completion(RetranscriptionOutcome::of(RetranscriptionOutcome::empty));
        co_return;
    }
    // Used when the caller names no voice. The two overloads write different texts, so the call
    // list shows which one the client chose.
    concurrency::Task<void> speak(std::string text, std::optional<std::string> language,
                                  std::optional<VTraceContext> context) {
        record(fmt::format("speak configured voice '{}' {} {}", text, language.value_or("-"),
                           context ? context->traceID : "-"));
        co_return;
    }
    // Used whenever a voice was given, even an empty one. The quotes around the voice keep an
    // empty string visible in the list.
    concurrency::Task<void> speak(std::string text, std::string voiceID, std::optional<std::string> language,
                                  std::optional<VTraceContext> context) {
        record(fmt::format("speak voice '{}' '{}' {} {}", voiceID, text, language.value_or("-"),
                           context ? context->traceID : "-"));
        co_return;
    }
    void prewarmTTS() { record("prewarmTTS"); }
    void stop() { record("stop"); }
    void pausePlayback() { record("pausePlayback"); }
    void resumePlayback() { record("resumePlayback"); }
    void setPlaySpeed(double speed) { record(fmt::format("setPlaySpeed {}", speed)); }
    void setSpeakVoice(std::string id) { record("setSpeakVoice " + id); }
    void stopTranscription() { record("stopTranscription"); }
    void teardownEngine() { record("teardownEngine"); }
    concurrency::Task<std::optional<std::filesystem::path>> cleanupOldArtifacts() {
        record("cleanupOldArtifacts");
        co_return std::nullopt;
    }
    // Sends idle once at subscription and nothing later, and its Subscription has nothing to undo.
    // That is enough for binding a client, as these tests do not follow the double's state.
    concurrency::Subscription subscribeState(std::function<void(const AudioEngineState&)> subscriber) {
        subscriber(AudioEngineState::idle);
        return concurrency::Subscription([] {});
    }
    std::function<void(const std::vector<float>&)> audioLevelsHandler() const { return levels; }
    void setAudioLevelsHandler(std::function<void(const std::vector<float>&)> handler) { levels = std::move(handler); }

private:
    std::function<void(const std::vector<float>&)> levels;
};

// Calls each forwarded operation and compares the whole list at the end, so a missing, doubled,
// swapped or off-main call shows up as a difference. The answers that come back are checked on the
// way.
TEST(AudioEngineClientForwarding, EveryOperationReachesTheEngineWithItsArgumentsOnTheMainActor) {
    auto main = MainActor::installManual();
    auto engine = std::make_shared<RecordingEngine>();
    auto client = detail::liveAudioEngineClient(engine);
    const VTraceContext trace{"trace-1"};
    EXPECT_EQ(run(*main, client.microphonePermissionStatus()), MicrophonePermissionStatus::restricted);
    EXPECT_TRUE(run(*main, client.requestMicrophonePermission()));
    run(*main, client.startRecording(trace));
    EXPECT_EQ(run(*main, client.stopRecordingAndTranscribe(std::nullopt)).first, "words");
    EXPECT_EQ(run(*main, client.retranscribe(RetranscriptionSource::retained("a.wav"))).kind,
              RetranscriptionOutcome::empty);
    // Three cases of the voice argument: a named voice, an empty string and none. Only the last
    // may go to the overload without a voice. A missing language or context is written as "-".
    run(*main, client.speak("Hello", std::string("F4"), std::string("de"), trace));
    run(*main, client.speak("Hello", std::string(""), std::nullopt, std::nullopt));
    run(*main, client.speak("Hello", std::nullopt, std::string("fr"), std::nullopt));
    client.prewarmTTS();
    client.stop();
    client.pausePlayback();
    client.resumePlayback();
    client.setPlaySpeed(1.25);
    client.setSpeakVoice("M2");
    client.stopTranscription();
    run(*main, client.teardown());
    run(*main, client.cleanupOldArtifacts());
    EXPECT_EQ(engine->calls, (std::vector<std::string>{
                                 "microphonePermissionStatus",
                                 "requestMicrophonePermission",
                                 "startRecording trace-1",
                                 "stopRecordingAndTranscribe -",
                                 "retranscribe a.wav without context",
                                 "speak voice 'F4' 'Hello' de trace-1",
                                 "speak voice '' 'Hello' - -", // an empty voice is still a voice
                                 "speak configured voice 'Hello' fr -",
                                 "prewarmTTS",
                                 "stop",
                                 "pausePlayback",
                                 "resumePlayback",
                                 "setPlaySpeed 1.25",
                                 "setSpeakVoice M2",
                                 "stopTranscription",
                                 "teardownEngine",
                                 "cleanupOldArtifacts",
                             }));
}

TEST(AudioEngineClientForwarding, CallsFromOtherThreadsReachTheEngineLaterOnTheMainActorInOrder) {
    auto main = MainActor::installManual();
    auto engine = std::make_shared<RecordingEngine>();
    auto client = detail::liveAudioEngineClient(engine);
    std::atomic<bool> returned = false;
    concurrency::backgroundExecutor().post([&] {
        // Five different calls in a row, so a changed order would show. They return no value, and
        // the background thread can finish them without the main actor running.
        client.pausePlayback();
        client.setPlaySpeed(0.75);
        client.setSpeakVoice("F1");
        client.resumePlayback();
        client.prewarmTTS();
        returned = true;
    });
    for (int i = 0; i < 5000 && !returned; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(returned);
    // Nothing may have reached the engine yet, because this thread has not pumped the main actor.
    // The list has no lock: its entries are written by the jobs this thread runs below.
    EXPECT_TRUE(engine->calls.empty());
    main->runUntilIdle();
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"pausePlayback", "setPlaySpeed 0.75", "setSpeakVoice F1",
                                                       "resumePlayback", "prewarmTTS"}));
    // Awaited operations started off the main actor reach it too.
    auto offMain = concurrency::spawn(concurrency::backgroundExecutor(), [client]() -> concurrency::Task<void> {
        co_await client.teardown();
    });
    ASSERT_TRUE(main->runUntil([&] { return offMain.isDone(); }));
    EXPECT_EQ(engine->calls.back(), "teardownEngine");
}

// ---- Unset and test values

TEST(AudioEngineClientValues, EveryUnsetOperationReportsItsOwnName) {
    auto main = MainActor::installManual();
    voxlet::testing::FaultRecorder faults;
    auto client = unimplementedValue<AudioEngineClient>();
    // Asks a stream for a single element and answers true if there is none, which means that it
    // has ended. The inner lambda refers to the stream by reference, so run finishes the task
    // before either goes out of scope.
    auto ended = [&](auto stream) {
        auto next = [&stream]() -> concurrency::Task<bool> { co_return !(co_await stream.next()); };
        return run(*main, next());
    };
    // Each entry pairs the expected report with the call that must cause it, and also checks the
    // answer given after the report. Operations that return a transcription or a retranscription
    // outcome throw UnimplementedError, the streams end at once, and the others return a plain
    // value or nothing.
    expectEachReportsItself(
        faults,
        {
            {"Unimplemented: 'AudioEngineClient.microphonePermissionStatus'",
             [&] { EXPECT_EQ(run(*main, client.microphonePermissionStatus()), MicrophonePermissionStatus::notDetermined); }},
            {"Unimplemented: 'AudioEngineClient.requestMicrophonePermission'",
             [&] { EXPECT_FALSE(run(*main, client.requestMicrophonePermission())); }},
            {"Unimplemented: 'AudioEngineClient.soundServerAvailable'",
             [&] { EXPECT_TRUE(run(*main, client.soundServerAvailable())); }},
            {"Unimplemented: 'AudioEngineClient.startRecording'", [&] { run(*main, client.startRecording(std::nullopt)); }},
            {"Unimplemented: 'AudioEngineClient.stopRecordingAndTranscribe'",
             [&] { EXPECT_THROW(run(*main, client.stopRecordingAndTranscribe(std::nullopt)), UnimplementedError); }},
            {"Unimplemented: 'AudioEngineClient.retranscribe'",
             [&] { EXPECT_THROW(run(*main, client.retranscribe(RetranscriptionSource::latest())), UnimplementedError); }},
            {"Unimplemented: 'AudioEngineClient.speak'",
             [&] { run(*main, client.speak("t", std::nullopt, std::nullopt, std::nullopt)); }},
            {"Unimplemented: 'AudioEngineClient.prewarmTTS'", [&] { client.prewarmTTS(); }},
            {"Unimplemented: 'AudioEngineClient.stop'", [&] { client.stop(); }},
            {"Unimplemented: 'AudioEngineClient.pausePlayback'", [&] { client.pausePlayback(); }},
            {"Unimplemented: 'AudioEngineClient.resumePlayback'", [&] { client.resumePlayback(); }},
            {"Unimplemented: 'AudioEngineClient.setPlaySpeed'", [&] { client.setPlaySpeed(1.5); }},
            {"Unimplemented: 'AudioEngineClient.setSpeakVoice'", [&] { client.setSpeakVoice("F1"); }},
            {"Unimplemented: 'AudioEngineClient.stopTranscription'", [&] { client.stopTranscription(); }},
            {"Unimplemented: 'AudioEngineClient.teardown'", [&] { run(*main, client.teardown()); }},
            {"Unimplemented: 'AudioEngineClient.cleanupOldArtifacts'", [&] { run(*main, client.cleanupOldArtifacts()); }},
            {"Unimplemented: 'AudioEngineClient.statusStream'", [&] { EXPECT_TRUE(ended(client.statusStream())); }},
            {"Unimplemented: 'AudioEngineClient.eventsStream'", [&] { EXPECT_TRUE(ended(client.eventsStream())); }},
            {"Unimplemented: 'AudioEngineClient.isPlayingStream'", [&] { EXPECT_TRUE(ended(client.isPlayingStream())); }},
            {"Unimplemented: 'AudioEngineClient.audioLevelsStream'",
             [&] { EXPECT_TRUE(ended(client.audioLevelsStream())); }},
        });
    // What the program's container answers before the engine is bound.
    DependencyValues live(DependencyContext::live);
    live.get<AudioEngineClient>().stop();
    // The list holds this one report alone, so the reports of the calls above must already have
    // been taken out by their own checks.
    EXPECT_EQ(faults.take(), std::vector<std::string>{"Unimplemented: 'AudioEngineClient.stop'"});
}

TEST(AudioEngineClientValues, TheTestValueAnswersItsCannedValues) {
    auto main = MainActor::installManual();
    // Set up before the client is fetched, because the test value, unlike the unset one, has to
    // answer without reporting a fault.
    voxlet::testing::FailOnFaults failOnFaults;
    DependencyValues values(DependencyContext::test);
    auto client = values.get<AudioEngineClient>();
    EXPECT_EQ(run(*main, client.microphonePermissionStatus()), MicrophonePermissionStatus::authorized);
    EXPECT_TRUE(run(*main, client.requestMicrophonePermission()));
    EXPECT_TRUE(run(*main, client.soundServerAvailable()));
    const auto transcription = run(*main, client.stopRecordingAndTranscribe(std::nullopt));
    EXPECT_EQ(transcription.first, "Hello");
    EXPECT_FALSE(transcription.second);
    EXPECT_EQ(run(*main, client.retranscribe(RetranscriptionSource::latest())).kind, RetranscriptionOutcome::unavailable);
    auto status = client.statusStream();
    auto next = [&status]() -> concurrency::Task<std::optional<AudioEngineState>> { co_return co_await status.next(); };
    // The test client's status stream ends without sending a state, so a feature listening to it
    // sees no change.
    EXPECT_FALSE(run(*main, next()));
    // These two return nothing to compare. They are here to show that they can be called without a
    // fault being reported.
    client.stop();
    client.setPlaySpeed(2.0);
}

} // namespace
} // namespace voxlet::app::test
