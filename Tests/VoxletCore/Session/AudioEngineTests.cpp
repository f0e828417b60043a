/*
 * Runs the whole audio engine on a fake graph, player and device manager, and checks its states,
 * its recordings and its answers to hardware changes. A test puts the engine into a state, by a
 * real start or by setting it through inside(), then delivers tap buffers or posts a configuration
 * change. It then reads the result from the engine, from the calls the fake system noted, or from
 * the recorded file. The clock is a real one, so waits for the write gate take real time. Work
 * posted to the main actor runs when a test drains the manual executor.
 */
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Extensions/LocalTimestamp.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include "VoxletCore/Audio/FakeAudioSystem.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;
using test::FakeAudioDeviceManager;
using test::FakePlayerNode;
using test::FakeSystemAudioEngine;

// Makes interleaved samples with a sine of amplitude 0.5 in the first channel and silence in the
// others. A recording taken from the wrong channel would be silent and have a frequency of 0.
std::vector<float> tone(double rate, std::uint32_t channels, std::uint32_t frames, double frequency, std::uint64_t start) {
    std::vector<float> out(static_cast<std::size_t>(frames) * channels);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Counting from start keeps the wave continuous over several buffers. At 16 kHz, 1000
        // frames hold 27.5 cycles of 440 Hz, so starting again at zero would put a jump between
        // two buffers.
        const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * static_cast<double>(start + f) / rate));
        for (std::uint32_t c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = c == 0 ? v : 0.0f;
    }
    return out;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// and nothing is thrown.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the file's last change to `when` (whole seconds).
void touch(const std::filesystem::path& file, std::chrono::system_clock::time_point when) {
    // utimes takes the access time first and the modification time second; both get the same
    // second, with no microseconds.
    const timeval times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                              {std::chrono::system_clock::to_time_t(when), 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// Rising zero crossings per second of a mono signal.
double frequencyOf(const AudioPCMBuffer& buffer) {
    const float* s = buffer.channel(0);
    int crossings = 0;
    // A step from below zero to zero or above counts once per cycle. 1.5 s of 440 Hz gives about
    // 660 such steps, and 660 / 1.5 is 440 again.
    for (std::uint32_t i = 1; i < buffer.frameLength(); ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
    return crossings / (buffer.frameLength() / buffer.format().sampleRate);
}

// Holds one engine without a recognition engine, on fakes that the test can steer. The fakes are
// shared with the engine and outlive it, so their call counts go on from one step to the next;
// tests compare with a count taken before.
class AudioEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<Config> config = test::makeTestConfig();
    std::shared_ptr<FakeSystemAudioEngine> system = std::make_shared<FakeSystemAudioEngine>();
    std::shared_ptr<FakePlayerNode> player = std::make_shared<FakePlayerNode>();
    std::shared_ptr<FakeAudioDeviceManager> devices = std::make_shared<FakeAudioDeviceManager>();
    std::vector<std::pair<std::optional<std::string>, AudioNowPlayingHandling::PlaybackState>> nowPlaying;
    std::unique_ptr<AudioEngine> engine;

    void SetUp() override {
        config->enableSoundFeedback = false;
        AudioNowPlayingHandling session;
        // The parameters are taken by value, so the coroutine has its own copies however late it
        // runs.
        session.updateNowPlaying = [this](std::optional<std::string> title,
                                          AudioNowPlayingHandling::PlaybackState state) -> concurrency::Task<void> {
            nowPlaying.emplace_back(std::move(title), state);
            co_return;
        };
        engine = std::make_unique<AudioEngine>(devices, nullptr, system, player, nullptr, nullptr, config,
                                               std::make_shared<concurrency::ContinuousClock>(), session, nullptr);
    }

    void TearDown() override {
        // Stops first and drains what that posted while the engine still exists, then destroys it
        // and drains once more. The engine is not checked for null, so a test that destroys it has
        // to put a new one in place.
        engine->stop();
        main->runUntilIdle();
        engine.reset();
        main->runUntilIdle();
    }

    // Runs a start to its end, delivering `buffers` tap buffers of the tap
    // format while it waits for the first one.
    void startRecording(int firstBuffers = 1) {
        auto start = [this] { return engine->startRecording(); };
        auto handle = spawn(MainActor::executor(), start);
        // A refused or failed start may not install a tap, so the end of the start is accepted
        // too.
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone() || system->tap != nullptr; }));
        // The tap is looked at again before each buffer, since the engine may have removed it in
        // the meantime.
        for (int i = 0; i < firstBuffers && system->tap; ++i) deliver(system->tapFormat);
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }));
    }

    // Frames handed out so far, used as the starting point of the next stretch of the tone.
    std::uint64_t delivered = 0;
    void deliver(AudioFormat format, std::uint32_t frames = 0) {
        // Zero stands for one full tap buffer at the format's rate, which is 7200 frames at 48
        // kHz.
        if (frames == 0) frames = RecordingCaptureSession::tapBufferSize(format.sampleRate);
        system->deliver(tone(format.sampleRate, format.channelCount, frames, 440, delivered), format);
        delivered += frames;
    }

    void waitForWriteEnabled() {
        // The start returns before writing is allowed, so a test that counts recorded frames has
        // to wait here first; frames delivered earlier are not in the file.
        ASSERT_TRUE(main->runUntil([&] { return engine->recordingCaptureGate()->isWriteEnabled(); }, 5s));
    }
};

TEST_F(AudioEngineTest, SessionPhaseKeepsThePauseFlagOnlyFromSpeakingToSpeaking) {
    inside(*engine).setState(AudioEngineState::speaking);
    inside(*engine).setPlaybackPaused(true);
    // Assigning speaking again, while already speaking, must not undo a pause.
    inside(*engine).setState(AudioEngineState::speaking);
    EXPECT_TRUE(inside(*engine).isPlaybackPaused());
    inside(*engine).setState(AudioEngineState::recording);
    inside(*engine).setPlaybackPaused(true); // ignored outside speaking
    EXPECT_FALSE(inside(*engine).isPlaybackPaused());
    // Coming back from another state begins unpaused, whatever the flag was before.
    inside(*engine).setState(AudioEngineState::speaking);
    EXPECT_FALSE(inside(*engine).isPlaybackPaused());
    EXPECT_TRUE(engine->isPlaying());
}

TEST_F(AudioEngineTest, StateSubscribersSeeEveryAssignmentInOrder) {
    std::vector<std::string> seen;
    // A new subscriber is told the current state at once, which is why "idle" heads the list
    // before a state has been set.
    auto subscription = engine->subscribeState([&](const AudioEngineState& s) { seen.push_back(s.description()); });
    inside(*engine).setState(AudioEngineState::recording);
    inside(*engine).setState(AudioEngineState::makeFailed("Hardware lost during recording"));
    EXPECT_EQ(seen, (std::vector<std::string>{"idle", "recording", "failed(\"Hardware lost during recording\")"}));
}

TEST_F(AudioEngineTest, StopOnAnIdleEngineTearsDownAndReportsNowPlayingOnlyWhenInterruptionIsOn) {
    // Both rounds use the same engine, so the counts are compared with values taken at the start
    // of the round and nowPlaying is cleared.
    for (const bool interruption : {true, false}) {
        config->isInterruptionEnabled = interruption;
        nowPlaying.clear();
        // Two waiting chunks stand for unfinished speech; stopping has to drop them even though
        // the state is idle.
        inside(*engine).reader().setChunkQueue({"a", "b"});
        const auto generation = inside(*engine).speakGeneration();
        const int resets = system->count("reset");
        engine->stop();
        main->runUntilIdle();
        EXPECT_EQ(inside(*engine).speakGeneration(), generation + 1);
        EXPECT_EQ(system->count("reset"), resets + 1);
        EXPECT_EQ(engine->state(), AudioEngineState::idle);
        EXPECT_TRUE(inside(*engine).reader().chunkQueue().empty());
        if (interruption) {
            ASSERT_EQ(nowPlaying.size(), 1u);
            // The title is empty and the state is stopped, which takes the entry off the now
            // playing display.
            EXPECT_FALSE(nowPlaying[0].first);
            EXPECT_EQ(nowPlaying[0].second, AudioNowPlayingHandling::PlaybackState::stopped);
        } else {
            EXPECT_TRUE(nowPlaying.empty());
        }
    }
}

TEST_F(AudioEngineTest, ShutdownDropsTheRecognitionEngineAndTheSynthesiser) {
    // The fixture calls stop() afterwards, so stopping has to work with both engines gone as well.
    engine->shutdown();
    EXPECT_EQ(inside(*engine).transcriptionEngine(), nullptr);
    EXPECT_EQ(inside(*engine).tts(), nullptr);
    EXPECT_TRUE(inside(*engine).getAvailableLanguages().empty());
}

TEST_F(AudioEngineTest, RecordingURLFollowsTheTemporaryFolder) {
    const auto folder = test::freshFolder("elsewhere");
    // The engine was built before this change, so the path must be worked out when it is asked for
    // and not kept from construction.
    config->setTemporaryDirectory(folder);
    EXPECT_EQ(engine->recordingURL(), folder / "recording.wav");
}

TEST_F(AudioEngineTest, VoiceProcessingOnTheInputSwitchesOnOnceAndOffOnlyWhenOn) {
    engine->setDuckingEnabled(false, true);
    EXPECT_EQ(system->count("voiceProcessing(off,input)"), 0);
    engine->setDuckingEnabled(true, true);
    // The second request finds the input mode already on and must not reach the system again.
    engine->setDuckingEnabled(true, true);
    EXPECT_EQ(system->count("voiceProcessing(on,input)"), 1);
    EXPECT_EQ(inside(*engine).voiceProcessingMode(), VoiceProcessingMode::input);
    // The second argument is false here, yet the input is what gets switched off: switching off
    // follows the mode that is on, not the argument.
    engine->setDuckingEnabled(false, false);
    EXPECT_EQ(system->count("voiceProcessing(off,input)"), 1);
    EXPECT_FALSE(inside(*engine).isVPIOEnabled());
}

TEST_F(AudioEngineTest, AFailingOutputSwitchLeavesTheModeAsItWas) {
    // A running graph makes the stop before the switch visible in the last check.
    system->running = true;
    // The refusal reaches the caller as an exception, and the mode may change only after the
    // system has accepted the switch.
    system->onVoiceProcessing = [](bool, bool) { throw Error("Test", 1, "refused"); };
    EXPECT_THROW(engine->setDuckingEnabled(true, false), Error);
    EXPECT_FALSE(inside(*engine).isVPIOEnabled());
    EXPECT_EQ(inside(*engine).voiceProcessingMode(), VoiceProcessingMode::none);
    EXPECT_FALSE(system->running); // stopped before the switch, and stays stopped
}

TEST_F(AudioEngineTest, StopTranscriptionWhileTranscribingReturnsToIdle) {
    // The state is set by hand with no recognition under way, so this covers just the return to
    // idle and the new generation.
    inside(*engine).setState(AudioEngineState::transcribing);
    const auto generation = inside(*engine).transcriptionGeneration();
    engine->stopTranscription();
    EXPECT_EQ(inside(*engine).transcriptionGeneration(), generation + 1);
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}

TEST_F(AudioEngineTest, TheRecognitionEntriesCompleteOnceWhenThereIsNothingToTranscribe) {
    int listen = 0;
    int again = 0;
    auto stopAndTranscribe = [&] {
        return engine->stopRecordingAndTranscribe([&](std::optional<std::string> text, std::optional<TranscriptionMetadata> m) {
            EXPECT_FALSE(text);
            EXPECT_FALSE(m);
            ++listen;
        });
    };
    auto retranscribe = [&] {
        return engine->retranscribe(RetranscriptionSource::latest(), std::nullopt, [&](RetranscriptionOutcome outcome) {
            // Idle, and no capture left behind.
            EXPECT_EQ(outcome.kind, RetranscriptionOutcome::unavailable);
            ++again;
        });
    };
    // Both calls are started before the executor runs, on an engine that is idle and has no
    // recording. Listening ends with no text and no metadata, retranscribing with unavailable, and
    // neither may leave its caller waiting.
    auto a = spawn(MainActor::executor(), stopAndTranscribe);
    auto b = spawn(MainActor::executor(), retranscribe);
    main->runUntilIdle();
    EXPECT_EQ(listen, 1);
    EXPECT_EQ(again, 1);
}

TEST_F(AudioEngineTest, WaitForIdleOnAnIdleEngineReturnsAtOnce) {
    auto wait = [this] { return engine->waitForIdle(); };
    auto handle = spawn(MainActor::executor(), wait);
    // A single drain has to be enough, with no state change and no time passing.
    main->runUntilIdle();
    EXPECT_TRUE(handle.isDone());
}

TEST_F(AudioEngineTest, CleanupRemovesOnlyTheRecordingAndChunkFiles) {
    const auto folder = config->temporaryDirectory();
    // The first three names match and must go: the exact recording.wav and names that begin with
    // "chunk_". The others come close: two merely contain recording.wav, and "chunks" lacks the
    // underscore.
    for (const char* name : {"recording.wav", "chunk_0.wav", "chunk_x", "my_recording.wav", "recording.wav.bak", "chunks"}) {
        std::ofstream(folder / name) << "x";
    }
    auto cleanup = [this] { return engine->cleanupOldArtifacts(); };
    auto handle = spawn(MainActor::executor(), cleanup);
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }));
    // Without a marker file the recording counts as an ordinary leftover and is deleted, not kept.
    EXPECT_EQ(handle.get(), std::nullopt) << "no run died: nothing was kept";
    for (const char* gone : {"recording.wav", "chunk_0.wav", "chunk_x"}) EXPECT_FALSE(std::filesystem::exists(folder / gone)) << gone;
    for (const char* kept : {"my_recording.wav", "recording.wav.bak", "chunks"}) EXPECT_TRUE(std::filesystem::exists(folder / kept)) << kept;
}

// The recording of a run that died while recording or transcribing (its
// marker is still there) moves into the log folder as a retained recording
// named from its last change; the other leftovers go as usual.
TEST_F(AudioEngineTest, CleanupKeepsTheRecordingOfARunThatDiedAndTheLogSaysWhere) {
    const auto logs = test::freshFolder("kept") / "logs";
    // Points the shared log at a folder of this test, because both the kept recording and app.log
    // are looked for there.
    VLog::updateDirectory(logs);
    const auto folder = config->temporaryDirectory();
    std::ofstream(folder / "recording.wav") << "the words";
    std::ofstream(inside(*engine).recordingMarkerURL()) << "4242\n";
    std::ofstream(folder / "chunk_3.wav") << "x";
    // At 30 hours back, a name made from the present time would carry another date, so the check
    // on the name shows that the file's last change was used.
    const auto modified = std::chrono::system_clock::now() - std::chrono::hours(30);
    touch(folder / "recording.wav", modified);

    auto cleanup = [this] { return engine->cleanupOldArtifacts(); };
    auto handle = spawn(MainActor::executor(), cleanup);
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }));

    const auto kept = logs / ("recording_debug_" + localFileTimestamp(modified) + ".wav");
    EXPECT_EQ(handle.get(), std::optional<std::filesystem::path>(kept)) << "the start says where it went";
    EXPECT_EQ(contents(kept), "the words");
    for (const char* gone : {"recording.wav", "recording.inprogress", "chunk_3.wav"}) {
        EXPECT_FALSE(std::filesystem::exists(folder / gone)) << gone;
    }
    // Makes sure the message has reached app.log before the file is read.
    VLog::shared()->flush();
    const std::string lines = contents(logs / "app.log");
    EXPECT_NE(lines.find("the recording is kept at " + kept.string()), std::string::npos) << lines;
}

TEST_F(AudioEngineTest, ARetainedRecordingNeverReplacesOneOfTheSameSecond) {
    const auto logs = test::freshFolder("kept-twice") / "logs";
    VLog::updateDirectory(logs);
    const auto folder = config->temporaryDirectory();
    const auto modified = std::chrono::system_clock::now() - std::chrono::hours(2);
    const std::string stamp = localFileTimestamp(modified);
    std::ofstream(folder / "recording.wav") << "new words";
    touch(folder / "recording.wav", modified);
    std::ofstream(inside(*engine).recordingMarkerURL()) << "1\n";
    // Takes the name that the kept recording would get, so the cleanup has to choose another one.
    std::ofstream(logs / ("recording_debug_" + stamp + ".wav")) << "old words";
    auto cleanup = [this] { return engine->cleanupOldArtifacts(); };
    auto handle = spawn(MainActor::executor(), cleanup);
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(contents(logs / ("recording_debug_" + stamp + ".wav")), "old words");
    // The newcomer gets -1 before the extension, and the older file keeps both its name and its
    // contents.
    EXPECT_EQ(contents(logs / ("recording_debug_" + stamp + "-1.wav")), "new words");
}

TEST_F(AudioEngineTest, PermissionInATestRunIsGrantedOnTheMainActor) {
    test::ScopedEnvironmentVariable running("IS_RUNNING_TESTS", "true");
    std::optional<bool> answer;
    engine->requestMicrophonePermission([&](bool granted) {
        // The answer must arrive isolated to the main actor, so a caller can touch session state
        // in the callback.
        EXPECT_TRUE(MainActor::isIsolated());
        answer = granted;
    });
    ASSERT_TRUE(main->runUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
}

TEST_F(AudioEngineTest, OnlyTheExactTextTrueCountsAsATestRun) {
    // Elsewhere the server is asked, and there is none here.
    test::ScopedEnvironmentVariable nowhere("PULSE_SERVER", "unix:" + (test::freshFolder("nopulse") / "none").string());
    // The comparison is exact, in case as well: "TRUE" and "1" are not taken as a test run, so the
    // request goes to the sound server and is denied.
    for (const char* value : {"TRUE", "1"}) {
        test::ScopedEnvironmentVariable running("IS_RUNNING_TESTS", value);
        std::optional<bool> answer;
        engine->requestMicrophonePermission([&](bool granted) { answer = granted; });
        ASSERT_TRUE(main->runUntil([&] { return answer.has_value(); }));
        EXPECT_FALSE(*answer) << value;
    }
}

TEST_F(AudioEngineTest, StopReleasesASpeakCallWaitingForItsJourney) {
    bool returned = false;
    auto waiter = [&]() -> concurrency::Task<void> {
        auto body = [&](concurrency::CheckedContinuation<void> c) { inside(*engine).awaitJourneyEnd(c); };
        co_await concurrency::withCheckedContinuation<void>(body);
        returned = true;
    };
    auto handle = spawn(MainActor::executor(), waiter);
    // Lets the waiter run up to the point where it hands over its continuation; stopping earlier
    // would find nobody to release.
    main->runUntilIdle();
    engine->stop();
    main->runUntilIdle();
    EXPECT_TRUE(returned);
    // The stored continuation is cleared once it has been resumed, so a later finish has nothing
    // left to resume.
    EXPECT_FALSE(inside(*engine).reader().speakJourneyContinuation());
}

TEST_F(AudioEngineTest, AStopDuringTheFirstBufferWaitEndsTheStartWithoutEverWriting) {
    auto start = [this] { return engine->startRecording(); };
    auto handle = spawn(MainActor::executor(), start);
    // The tap is there but has delivered nothing, so the start is held in its wait for the first
    // buffer.
    ASSERT_TRUE(main->runUntil([&] { return system->tap != nullptr; }));
    // Keeps hold of the gate of this start, so that the checks after the stop look at the same
    // one.
    auto gate = engine->recordingCaptureGate();
    engine->stop(); // before any buffer and before the 250 ms are up
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }));
    // The condition is never true, so this just keeps the main actor running for 200 ms of real
    // time.
    main->runUntil([] { return false; }, std::chrono::milliseconds(200)); // past any unmute delay
    EXPECT_FALSE(gate->isWriteEnabled());
    EXPECT_FALSE(inside(*engine).recorder().startSoundTask());
    EXPECT_EQ(engine->state(), AudioEngineState::idle);
}


TEST_F(AudioEngineTest, FinishSpeakJourneyResumesOnlyForTheCurrentGeneration) {
    bool returned = false;
    auto waiter = [&]() -> concurrency::Task<void> {
        auto body = [&](concurrency::CheckedContinuation<void> c) { inside(*engine).awaitJourneyEnd(c); };
        co_await concurrency::withCheckedContinuation<void>(body);
        returned = true;
    };
    auto handle = spawn(MainActor::executor(), waiter);
    main->runUntilIdle();
    // A generation that is not the current one stands for an older journey that ends late; it must
    // not release the present waiter.
    inside(*engine).finishSpeakJourney(inside(*engine).speakGeneration() + 7);
    main->runUntilIdle();
    EXPECT_FALSE(returned);
    inside(*engine).finishSpeakJourney(std::nullopt);
    // The first call, with no generation given, releases the waiter. The second finds none and
    // must do nothing.
    inside(*engine).finishSpeakJourney(std::nullopt);
    main->runUntilIdle();
    EXPECT_TRUE(returned);
}

// ---- Recording start on the fake graph

TEST_F(AudioEngineTest, AStereo48kTapIsRecordedAs16kMonoFromTheFirstChannel) {
    startRecording();
    ASSERT_EQ(engine->state(), AudioEngineState::recording);
    // 7200 frames at 48 kHz are 150 ms of audio.
    EXPECT_EQ(system->tapBufferSize, 7200u);
    waitForWriteEnabled();
    for (int i = 0; i < 10; ++i) deliver(system->tapFormat); // 1.5 s
    engine->stopCapture(true);
    auto file = AudioFile::openForReading(engine->recordingURL());
    EXPECT_EQ(file->processingFormat(), (AudioFormat{16000, 1}));
    // Ten buffers of 7200 frames are 72000 at 48 kHz, or 24000 after conversion to 16 kHz; the
    // buffer that startRecording delivered came too early to count. Two frames of slack are left
    // for the conversion.
    EXPECT_NEAR(static_cast<double>(file->length()), 24000, 2);
    EXPECT_NEAR(frequencyOf(*file->readAll()), 440, 3);
}

TEST_F(AudioEngineTest, A16kMonoTapIsWrittenAsItComes) {
    system->tapFormat = system->inputFormat = AudioFormat{16000, 1};
    startRecording();
    waitForWriteEnabled();
    // Two unequal buffers, neither a full tap buffer, must add up to 1600 exactly; with no
    // conversion there is no slack.
    deliver(system->tapFormat, 1000);
    deliver(system->tapFormat, 600);
    engine->stopCapture(true);
    EXPECT_EQ(AudioFile::openForReading(engine->recordingURL())->length(), 1600);
}

TEST_F(AudioEngineTest, BuffersBeforeTheUnmuteFeedTheLevelsButAreNotWritten) {
    // Atomic because the levels may be handed out on another thread than the one that reads the
    // count.
    std::atomic<int> handouts{0};
    engine->setAudioLevelsHandler([&](const std::vector<float>& levels) {
        EXPECT_EQ(levels.size(), 16u);
        ++handouts;
    });
    startRecording(3);
    // Stops without waiting for the gate, so the three buffers of the start are the whole of the
    // input.
    engine->stopCapture(true);
    EXPECT_GE(handouts.load(), 1);
    // The file exists and opens as valid audio, with no frames in it.
    EXPECT_EQ(AudioFile::openForReading(engine->recordingURL())->length(), 0);
}

TEST_F(AudioEngineTest, WithSoundFeedbackTheChimePlaysThroughThePlayerAndWritingWaitsForIt) {
    config->enableSoundFeedback = true;
    std::vector<std::string> events;
    engine->setOnEvent([&](const std::string& event) { events.push_back(event); });
    // The bundled start chime: 8400 frames at 48 kHz.
    EXPECT_EQ(inside(*engine).startRecordingChimeDurationMilliseconds(), 175);
    startRecording();
    EXPECT_EQ(events, (std::vector<std::string>{"sound_start"}));
    // The player is connected in the chime's own format, 48 kHz mono, and not in the format of the
    // microphone tap.
    EXPECT_EQ(inside(*engine).currentPlaybackFormat(), (AudioFormat{48000, 1}));
    ASSERT_EQ(player->scheduled.size(), 1u);
    EXPECT_EQ(player->scheduled[0]->frameLength(), 8400u);
    EXPECT_TRUE(player->playing);
}

TEST_F(AudioEngineTest, WithoutARunningEngineTheChimeGoesToTheFallbackPlayer) {
    config->enableSoundFeedback = true;
    std::vector<std::filesystem::path> fallback;
    inside(*engine).setFallbackSoundPlayer([&](const std::filesystem::path& path) { fallback.push_back(path); });
    // Runs when the system starts and marks it as not running again, so the start goes on with a
    // graph that cannot play the chime.
    system->onStart = [this] { system->running = false; };
    auto start = [this] { return engine->startRecording(); };
    auto handle = spawn(MainActor::executor(), start);
    // No buffer is delivered here, and the start still has to come to its end.
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }));
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].filename(), "state-change_confirm-up.wav");
    EXPECT_TRUE(player->scheduled.empty());
}

TEST_F(AudioEngineTest, AStartWhileBusyChangesNothing) {
    for (auto busy : {AudioEngineState::recording, AudioEngineState::transcribing, AudioEngineState::speaking}) {
        inside(*engine).setState(busy);
        const auto generation = inside(*engine).recordingGeneration();
        // Passes 0 because a refused start installs no tap to deliver to; the helper returns when
        // the start itself has ended.
        startRecording(0);
        EXPECT_EQ(engine->state(), busy);
        EXPECT_EQ(inside(*engine).recordingGeneration(), generation);
        EXPECT_EQ(system->count("installTap"), 0);
    }
}

TEST_F(AudioEngineTest, AStartFromFailedIsAccepted) {
    // Failed is a resting state like idle, so the user can try again without a stop in between.
    inside(*engine).setState(AudioEngineState::makeFailed("earlier"));
    startRecording();
    EXPECT_EQ(engine->state(), AudioEngineState::recording);
}

// One way for a start to go wrong: arrange spoils the fake system or the engine before the start,
// and message is the full text expected in the failed state.
struct BadStart {
    const char* name;
    std::function<void(FakeSystemAudioEngine&, AudioEngine&)> arrange;
    const char* message;
};

class AudioEngineBadStartTest : public AudioEngineTest, public ::testing::WithParamInterface<BadStart> {};

TEST_P(AudioEngineBadStartTest, FailsWithItsMessageAndNeverStaysRecording) {
    GetParam().arrange(*system, *engine);
    std::vector<std::string> states;
    auto subscription = engine->subscribeState([&](const AudioEngineState& s) { states.push_back(s.description()); });
    // No buffers are delivered, so the failure has to come from the arranged fault.
    startRecording(0);
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed(GetParam().message));
    EXPECT_FALSE(system->tap) << "no tap is left installed";
    EXPECT_GE(system->count("reset"), 1) << "the engine is torn down";
    // A finished gate keeps a late buffer from being written after the failure.
    EXPECT_TRUE(engine->recordingCaptureGate()->isFinished());
}

// The first three rows give formats that cannot be recorded. The NaN row needs its own check in
// the engine, since every ordered comparison with NaN is false and a test for a rate of zero or
// less would let it through. The other rows fail in later steps and carry the text of the error
// behind the same prefix.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AudioEngineBadStartTest,
    ::testing::Values(
        BadStart{"NoChannels", [](FakeSystemAudioEngine& s, AudioEngine&) { s.tapFormat = {48000, 0}; },
                 "Recording start failed: Audio input format unavailable"},
        BadStart{"RateZero", [](FakeSystemAudioEngine& s, AudioEngine&) { s.tapFormat = {0, 2}; },
                 "Recording start failed: Audio input format unavailable"},
        BadStart{"RateNaN", [](FakeSystemAudioEngine& s, AudioEngine&) { s.tapFormat = {std::nan(""), 1}; },
                 "Recording start failed: Audio input format unavailable"},
        BadStart{"EngineStartFails",
                 [](FakeSystemAudioEngine& s, AudioEngine&) { s.onStart = [] { throw Error("PulseAudio", 1, "No server"); }; },
                 "Recording start failed: No server"},
        BadStart{"VoiceProcessingFails",
                 [](FakeSystemAudioEngine& s, AudioEngine&) {
                     s.onVoiceProcessing = [](bool on, bool) {
                         // Throws only for switching on, so that switching off during the teardown
                         // still works.
                         if (on) throw Error("PulseAudio", 6, "Echo cancellation refused");
                     };
                 },
                 "Recording start failed: Echo cancellation refused"},
        BadStart{"SlotAllocationFails",
                 [](FakeSystemAudioEngine&, AudioEngine& e) {
                     // The allocator belongs to the engine and not to the fake system, which is
                     // why arrange receives both.
                     inside(e).setRecordingBufferAllocator(
                         [](AudioFormat, std::uint32_t) { return std::unique_ptr<AudioPCMBuffer>(); });
                 },
                 "Recording start failed: Failed to allocate recording capture buffers"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioEngineTest, AFullDiskKeepsTheAudioSoFarAndLogsTheFirstFailureAtStop) {
    test::FakeFileManager files;
    // Atomic because the write hook may run on another thread while the test changes the flag.
    std::atomic<bool> full{false};
    files.onWrite = [&](const std::filesystem::path&, std::size_t) {
        if (full) throw std::runtime_error("No space left on device");
    };
    // Set before the start, so that the recording file is created through the fake.
    inside(*engine).setFileManager(files);
    // The engine outlives the fake: it gets its own file manager back at the end.
    struct Restore {
        AudioEngine& engine;
        FileManagerProviding* previous;
        // Declared after the fake, this object is destroyed before it, also when an assertion ends
        // the test early. The fixture's stop then no longer meets a file manager that is gone.
        ~Restore() { inside(engine).setFileManager(*previous); }
    } restore{*engine, &liveFileManager()};
    system->tapFormat = system->inputFormat = AudioFormat{16000, 1};
    startRecording();
    waitForWriteEnabled();
    deliver(system->tapFormat, 1600);
    // The first 1600 frames must be in the file before the disk fills up, or their write could
    // fail as well.
    ASSERT_TRUE(main->runUntil([&] { return AudioFile::openForReading(engine->recordingURL())->length() == 1600; }, 5s));
    full = true;
    deliver(system->tapFormat, 1600);
    // Two writes fail, but one message is expected, which shows that later failures do not add to
    // it.
    deliver(system->tapFormat, 1600);
    auto gate = engine->recordingCaptureGate();
    // The session is finished before the message is taken, so the buffers delivered above have
    // been dealt with by then.
    engine->recordingCaptureSession()->finish();
    auto message = gate->takeWriteFailureMessage();
    ASSERT_TRUE(message);
    // rfind with position 0 looks just at the beginning, so this asks whether the message starts
    // with the prefix and leaves the rest of the text open.
    EXPECT_EQ(message->rfind("AudioEngine: Failed to write buffer to file: ", 0), 0u) << *message;
    EXPECT_FALSE(gate->takeWriteFailureMessage()) << "one message per recording";
    engine->stopCapture(true);
    // At least the frames from before the failure can still be read back.
    EXPECT_GE(AudioFile::openForReading(engine->recordingURL())->length(), 1600);
}

// ---- The configuration-change matrix

TEST_F(AudioEngineTest, ConfigurationChangesOutsideRecordingAndSpeakingOnlyCount) {
    for (auto state : {AudioEngineState(AudioEngineState::idle), AudioEngineState(AudioEngineState::transcribing),
                       AudioEngineState::makeFailed("x")}) {
        inside(*engine).setState(state);
        const auto count = inside(*engine).restartCount();
        // The number of calls must stay the same, so a single request to the audio system in one
        // of these states would fail the test.
        const auto calls = system->calls.size();
        system->postConfigurationChange();
        // The change is handled on the main actor, so nothing has been counted before this drain.
        main->runUntilIdle();
        EXPECT_EQ(inside(*engine).restartCount(), count + 1);
        EXPECT_EQ(system->calls.size(), calls) << state.description();
        EXPECT_EQ(engine->state(), state);
    }
}

TEST_F(AudioEngineTest, AConfigurationChangeDuringATeardownOnlyCounts) {
    // Speaking is a state in which a configuration change normally restarts the engine, so a
    // missing guard would show up as an extra start.
    inside(*engine).setState(AudioEngineState::speaking);
    int seenDuringTeardown = 0;
    // The reset comes in the middle of the teardown, which lets the test deliver a change at
    // exactly that moment.
    system->onReset = [&] {
        EXPECT_TRUE(inside(*engine).isTransitioningHardware());
        const int starts = system->count("start");
        inside(*engine).handleConfigurationChange(); // as if delivered in the middle
        EXPECT_EQ(system->count("start"), starts);
        ++seenDuringTeardown;
    };
    const auto count = inside(*engine).restartCount();
    engine->teardownEngine();
    // The hook refers to a local variable, and the fixture's stop resets the system again, so it
    // must be gone before the test returns.
    system->onReset = nullptr;
    EXPECT_EQ(seenDuringTeardown, 1);
    EXPECT_EQ(inside(*engine).restartCount(), count + 1);
    EXPECT_FALSE(inside(*engine).isTransitioningHardware());
}

TEST_F(AudioEngineTest, AConfigurationChangeWhileRecordingAndRunningIsIgnored) {
    startRecording();
    // The system is still running at this point, so the existing tap works on and a second one
    // must not be installed.
    const int taps = system->count("installTap");
    system->postConfigurationChange();
    main->runUntilIdle();
    EXPECT_EQ(system->count("installTap"), taps);
    EXPECT_EQ(engine->state(), AudioEngineState::recording);
}

TEST_F(AudioEngineTest, AStoppedEngineUnderARecordingResumesIntoTheSameFile) {
    system->tapFormat = system->inputFormat = AudioFormat{16000, 1};
    startRecording();
    waitForWriteEnabled();
    deliver(system->tapFormat, 1600);
    // The frames from the old device must be in the file before the device changes, or the sum at
    // the end would not hold.
    ASSERT_TRUE(main->runUntil(
        [&] {
            const auto& file = inside(*engine).recorder().audioFile();
            return file && file->length() == 1600;
        },
        5s));
    // Acts out a device change in the order the engine meets it: the system has stopped and offers
    // a new format, and then the notification arrives.
    system->running = false;
    system->tapFormat = system->inputFormat = AudioFormat{48000, 2}; // the new device
    system->postConfigurationChange();
    main->runUntilIdle();
    EXPECT_EQ(engine->state(), AudioEngineState::recording);
    EXPECT_TRUE(system->running);
    // The new tap is sized for the new rate: 7200 frames for 150 ms at 48 kHz.
    EXPECT_EQ(system->tapBufferSize, 7200u);
    // The gate stays open: the new tap writes on.
    deliver(system->tapFormat, 4800);
    engine->stopCapture(true);
    // 4800 frames at 48 kHz are 0.1 s, or 1600 frames at 16 kHz, and they follow the 1600 from the
    // old device in the same file.
    EXPECT_NEAR(static_cast<double>(AudioFile::openForReading(engine->recordingURL())->length()), 1600 + 1600, 2);
}

TEST_F(AudioEngineTest, AStoppedEngineWithNoUsableInputFailsTheRecordingAndKeepsTheAudio) {
    system->tapFormat = system->inputFormat = AudioFormat{16000, 1};
    startRecording();
    waitForWriteEnabled();
    deliver(system->tapFormat, 1600);
    ASSERT_TRUE(main->runUntil(
        [&] {
            const auto& file = inside(*engine).recorder().audioFile();
            return file && file->length() == 1600;
        },
        5s));
    system->running = false;
    // No rate and no channels: the restart finds no input it could record from.
    system->tapFormat = AudioFormat{0, 0};
    system->postConfigurationChange();
    main->runUntilIdle();
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Hardware lost during recording"));
    EXPECT_FALSE(inside(*engine).isRecordingTapInstalled());
    // The recording fails, but its file is closed properly and holds what came in before the loss.
    EXPECT_EQ(AudioFile::openForReading(engine->recordingURL())->length(), 1600);
}

TEST_F(AudioEngineTest, SpeakingRecoveryRestartsAndRewiresAndPlaysUnlessPaused) {
    for (const bool paused : {false, true}) {
        inside(*engine).prepareEngineForOperation();
        // Connects the player directly, without the time pitch unit, so that the check below can
        // tell that the recovery wired it anew.
        inside(*engine).wirePlayerNodeWithoutTimePitch(AudioFormat{44100, 1});
        inside(*engine).setState(AudioEngineState::speaking);
        inside(*engine).setPlaybackPaused(paused);
        engine->setPlaySpeed(1.5);
        // Puts the rate back to 1 behind the engine's back, so the 1.5 found later can only have
        // been set by the recovery from the chosen play speed.
        inside(*engine).playbackTimePitch().rate = 1;
        system->running = false;
        // The same player serves both rounds, so its count is cleared.
        player->plays = 0;
        const int starts = system->count("start");
        system->postConfigurationChange();
        main->runUntilIdle();
        EXPECT_EQ(system->count("start"), starts + 1);
        EXPECT_TRUE(inside(*engine).isPlayerWiredThroughTimePitch());
        EXPECT_FLOAT_EQ(inside(*engine).playbackTimePitch().rate, 1.5f);
        // A paused playback gets its engine and wiring back too, but stays silent until it is
        // resumed.
        EXPECT_EQ(player->plays, paused ? 0 : 1);
    }
}

TEST_F(AudioEngineTest, AFailedRestartWhileSpeakingFailsThePlayback) {
    inside(*engine).setState(AudioEngineState::speaking);
    system->onStart = [] { throw Error("PulseAudio", 7, "The sound server is gone"); };
    system->postConfigurationChange();
    main->runUntilIdle();
    // The state carries a fixed text for lost hardware, not the message of the error that was
    // thrown.
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Hardware lost during playback"));
}

TEST_F(AudioEngineTest, AConfigurationChangeAfterTheEngineIsGoneIsDropped) {
    system->postConfigurationChange();
    // The notification is already waiting on the main executor when the engine goes, so it runs
    // after the engine's end.
    engine.reset();
    main->runUntilIdle(); // the observer holds the engine weakly
    // The fixture's TearDown calls stop() on the engine without a null check, so a new one takes
    // its place.
    engine = std::make_unique<AudioEngine>(devices, nullptr, system, player, nullptr, nullptr, config,
                                           std::make_shared<concurrency::ContinuousClock>(),
                                           AudioNowPlayingHandling::noop(), nullptr);
    // The new engine starts at 0, so the waiting notification was dropped and did not pass to it.
    EXPECT_EQ(inside(*engine).restartCount(), 0);
}

} // namespace
} // namespace voxlet
