// The audio engine on a private PulseAudio server: real streams, real
// device changes. The null sink's monitor serves as the microphone.
#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "VoxletCore/Audio/AudioDeviceManager.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/AudioEngineTesting.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Audio/MicrophoneAccess.hpp"
#include "VoxletCore/Audio/PulseAudioHardwareProvider.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Audio/SystemSoundPlayer.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include "FakeAudioSystem.hpp"
#include "Support/Polling.hpp"
#include "Support/PulseServer.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestProcess.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

namespace voxlet {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;

// A failing command is reported with its error text but does not end the test. Trailing newlines
// and spaces are cut so that the module index printed by load-module can be passed straight back
// to unload-module.
std::string pactl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "pactl");
    auto result = test::runProcess(arguments, 10s);
    EXPECT_EQ(result.status, test::ExitStatus::exited(0)) << result.errorOutput;
    auto out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Rising zero crossings per second of a mono signal, over its middle.
double frequencyOf(const AudioPCMBuffer& buffer) {
    const float* s = buffer.channel(0);
    // The outer quarters are left out so that silence or a cut wave at either end does not distort
    // the count. For 32000 frames at 16 kHz the window runs from 8000 to 24000, one second, so 440
    // crossings give 440 Hz.
    const std::uint32_t begin = buffer.frameLength() / 4;
    const std::uint32_t end = buffer.frameLength() * 3 / 4;
    int crossings = 0;
    // A crossing counts once, at the step from a negative sample to one at or above zero, which is
    // once per period of a sine.
    for (std::uint32_t i = begin + 1; i < end; ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
    return crossings / ((end - begin) / buffer.format().sampleRate);
}

// Members are built in the order declared and destroyed in reverse, so the server outlives the
// engine, the configuration and the child processes that are its clients. The manual executor runs
// main-actor jobs just while a test pumps it, through runFor, runUntil or runUntilIdle.
class RealAudioTest : public ::testing::Test {
protected:
    test::PulseServer server;
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<Config> config = test::makeTestConfig();
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<test::TestProcess> tonePlayer;

    // With feedback sounds off, no chime can reach a recording by way of the monitor.
    void SetUp() override { config->enableSoundFeedback = false; }

    // The engine is stopped and its queued jobs are run before it is destroyed; the client
    // processes end after that, while the server is still there.
    void TearDown() override {
        if (engine) {
            engine->stop();
            main->runUntilIdle();
            engine.reset();
        }
        // The condition is never true, so this runs main-actor jobs for the full 50 ms. Jobs
        // posted late from the server's thread get their turn while the configuration still
        // exists.
        main->runUntil([] { return false; }, 50ms);
        tonePlayer.reset();
        latencyKeeper.reset();
    }

    std::unique_ptr<test::TestProcess> latencyKeeper;

    // The null sink renders in blocks of its requested latency, 2 s while
    // nobody asks for less, and a new request waits out the current block:
    // a low-latency reader of its monitor, started first, keeps it at 20 ms.
    void useMonitorAsMicrophone() {
        test::PulseServer::useWhatIsPlayedAsMicrophone();
        // The samples go to /dev/null; the process matters just for the latency it requests.
        latencyKeeper = std::make_unique<test::TestProcess>(std::vector<std::string>{
            "parec", "--latency-msec=20", "--raw", "--device=" + std::string(test::PulseServer::sinkMonitorName),
            "/dev/null"});
        // Waits out one full block of 2 s, plus 200 ms of margin, before a test starts its own
        // stream.
        std::this_thread::sleep_for(2200ms);
    }

    // Plays a 440 Hz tone (sox) into the null sink with paplay.
    void playTone(double seconds) {
        const auto file = test::freshFolder("tone") / "tone.wav";
        auto made = test::runProcess({"sox", "-n", "-r", "48000", "-c", "2", file.string(), "synth",
                                      std::to_string(seconds), "sine", "440", "vol", "0.5"},
                                     20s);
        // A failed assertion leaves this helper, not the test that called it. On success the
        // helper returns while the tone is still playing.
        ASSERT_EQ(made.status, test::ExitStatus::exited(0)) << made.errorOutput;
        tonePlayer = std::make_unique<test::TestProcess>(
            std::vector<std::string>{"paplay", "--device=" + std::string(test::PulseServer::sinkName), file.string()});
    }

    // The device list is faked, but the clock is a real one, so the engine's waits take real time.
    // Assigning over an existing engine would build the new one before destroying the old, which
    // is why a test that loops resets it first.
    void makeEngine() {
        engine = std::make_unique<AudioEngine>(std::make_shared<test::FakeAudioDeviceManager>(), nullptr, nullptr,
                                               nullptr, nullptr, nullptr, config,
                                               std::make_shared<concurrency::ContinuousClock>(),
                                               AudioNowPlayingHandling::noop(), nullptr);
    }

    // Returns when the start task has ended, which is not the same as recording: a failed start
    // ends the task too. Callers therefore check the engine's state next.
    void startRecording() {
        auto start = [this] { return engine->startRecording(); };
        auto handle = spawn(MainActor::executor(), start);
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 10s));
    }

    // Unlike a sleep, this keeps main-actor jobs running for the whole time, so the engine can
    // react to timers and server events.
    void runFor(std::chrono::milliseconds time) { main->runUntil([] { return false; }, time); }

    // Counts frames in the 16 kHz output file, not captured frames. The result is -1 while there
    // is no file, which tells that case apart from a file that is still empty.
    std::int64_t framesSoFar() {
        const auto& recorder = inside(*engine).recorder();
        return recorder.audioFile() ? recorder.audioFile()->length() : -1;
    }
};

TEST_F(RealAudioTest, TwoSecondsOfA440HzToneGiveA16kMonoFileAt440Hz) {
    // Six seconds have to cover the 2.2 s that useMonitorAsMicrophone waits, the start of the
    // recording and the 2 s recorded: 3.8 s are left for the last two.
    playTone(6);
    useMonitorAsMicrophone();
    makeEngine();
    startRecording();
    ASSERT_EQ(engine->state(), AudioEngineState::recording);
    const auto delay = engine->recordingCaptureGate()->firstBufferDelayMilliseconds();
    ASSERT_TRUE(delay) << "the first buffer came before the 250 ms wait ended";
    runFor(2000ms);
    engine->stopCapture(true);
    auto file = AudioFile::openForReading(engine->recordingURL());
    EXPECT_EQ(file->processingFormat(), (AudioFormat{16000, 1}));
    // 2 s less the unmute delay (80 ms) and a tap buffer still gathering at stop.
    EXPECT_GT(file->length(), 16000 * 1.6);
    // The bounds are 25600 and 35200 frames, that is 1.6 s and 2.2 s at 16 kHz.
    EXPECT_LT(file->length(), 16000 * 2.2);
    // The pitch shows whether the rate conversion is right, which the length alone would not prove
    // for the content. Samples at 48 kHz written unconverted into a 16 kHz file would read as
    // about 147 Hz. The window is about one second, so one miscounted crossing shifts the result
    // by about 1 Hz.
    EXPECT_NEAR(frequencyOf(*file->readAll()), 440, 5);
}

TEST_F(RealAudioTest, TheMono16kSourceRecordsWithoutAConverter) {
    // Has to come before the start, because the recording opens the server's default source.
    PulseAudioContext::connect("test")->setDefaultSource(test::PulseServer::sourceName);
    makeEngine();
    startRecording();
    ASSERT_EQ(engine->state(), AudioEngineState::recording);
    // The tap already has the rate and channel count of the output file, so there is nothing to
    // convert. The server is asked about the stream while the recording runs, since a source
    // output is listed just as long as its stream exists.
    EXPECT_EQ(inside(*engine).audioPlayEngine().inputNodeOutputFormat(), (AudioFormat{16000, 1}));
    // Voice processing on the input asks the server for echo cancellation.
    EXPECT_NE(pactl({"list", "source-outputs"}).find("filter.want = \"echo-cancel\""), std::string::npos);
    runFor(1000ms);
    engine->stopCapture(true);
    // Asks for 9600 frames out of a nominal 16000, leaving 400 ms for the unmute delay and an
    // unfinished tap buffer.
    EXPECT_GT(AudioFile::openForReading(engine->recordingURL())->length(), 16000 * 0.6);
}

TEST_F(RealAudioTest, UnloadingTheRecordedSourceMovesTheStreamAndTheFileGoesOnGrowing) {
    // The index printed by the load is kept so that exactly this module can be unloaded later. At
    // 48 kHz stereo the source also differs from the 16 kHz mono null source that remains.
    const auto module = pactl({"load-module", "module-null-source", "source_name=second", "rate=48000", "channels=2"});
    PulseAudioContext::connect("test")->setDefaultSource("second");
    makeEngine();
    startRecording();
    ASSERT_EQ(engine->state(), AudioEngineState::recording);
    runFor(600ms);
    const auto before = framesSoFar();
    ASSERT_GT(before, 0);
    pactl({"unload-module", module});
    runFor(1000ms);
    EXPECT_EQ(engine->state(), AudioEngineState::recording);
    // Half a second of new audio (8000 frames) within the 1 s wait leaves the other half for the
    // change of source.
    EXPECT_GT(framesSoFar(), before + 16000 / 2);
    // A lower bound, because one unloaded source can cause several server events.
    EXPECT_GE(inside(*engine).restartCount(), 1);
}

TEST_F(RealAudioTest, LosingTheLastSourceFailsTheRecordingAndKeepsItsAudio) {
    useMonitorAsMicrophone();
    makeEngine();
    startRecording();
    ASSERT_EQ(engine->state(), AudioEngineState::recording);
    runFor(800ms);
    ASSERT_GT(framesSoFar(), 0);
    // The always-sink module goes first: it loads a dummy sink as soon as the last real one
    // disappears, and the monitor of that sink would be a source again.
    for (const char* name : {"module-always-sink", "module-null-source", "module-null-sink"}) {
        pactl({"unload-module", name});
    }
    // The loss reaches the engine as main-actor jobs, so the executor has to be pumped until the
    // state changes.
    ASSERT_TRUE(main->runUntil([&] { return engine->state().kind() == AudioEngineState::failed; }, 5s));
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Hardware lost during recording"));
    // The file must still open after the failure and hold at least 6400 frames, half of the 800 ms
    // recorded.
    EXPECT_GT(AudioFile::openForReading(engine->recordingURL())->length(), 16000 * 0.4);
}

// The server itself going away (killed, crashed) is told apart from a lost
// device: the recording fails with the notice's text for a missing server.
TEST_F(RealAudioTest, KillingTheSoundServerDuringARecordingFailsItAsSoundServerUnavailable) {
    useMonitorAsMicrophone();
    makeEngine();
    startRecording();
    ASSERT_EQ(engine->state(), AudioEngineState::recording);
    runFor(600ms);
    ASSERT_GT(framesSoFar(), 0);
    // Shows that the probe succeeds beforehand, so that its failure further down can be put down
    // to the kill.
    EXPECT_TRUE(probeSoundServer());
    // The monitor reader is a client of the same server, so it is ended before the server goes.
    latencyKeeper.reset();
    // SIGKILL cannot be caught, so the server has no chance to close its streams or announce a
    // removed device. Its clients just find the connection broken.
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    ASSERT_TRUE(main->runUntil([&] { return engine->state().kind() == AudioEngineState::failed; }, 5s));
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Sound server unavailable"));
    EXPECT_FALSE(inside(*engine).audioPlayEngine().isRunning());
    EXPECT_FALSE(probeSoundServer());
    EXPECT_GT(AudioFile::openForReading(engine->recordingURL())->length(), 16000 * 0.2);
}

TEST_F(RealAudioTest, WithNoSourceAtAllTheStartFails) {
    for (const char* name : {"module-always-sink", "module-null-source", "module-null-sink"}) pactl({"unload-module", name});
    makeEngine();
    startRecording();
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Recording start failed: Audio input format unavailable"));
}

// A monitor repeats what the computer plays: with only monitors left, the
// default source is one, and Listen must not record it.
TEST_F(RealAudioTest, WithOnlyAMonitorSourceTheStartFailsAsWithNoSource) {
    // Removing the null source alone leaves the sink, and with it the sink's monitor. The
    // assertion that follows makes sure the server really fell back to that monitor; otherwise the
    // failed start would prove something else.
    pactl({"unload-module", "module-null-source"});
    ASSERT_EQ(PulseAudioContext::connect("test")->serverInfo().defaultSourceName, test::PulseServer::sinkMonitorName);
    makeEngine();
    startRecording();
    EXPECT_EQ(engine->state(), AudioEngineState::makeFailed("Recording start failed: Audio input format unavailable"));
}

TEST_F(RealAudioTest, AThreeSecondStallLosesNothingALongerOneCountsEveryDrop) {
    useMonitorAsMicrophone();
    makeEngine();
    startRecording();
    // Buffers that arrive before writing is enabled never reach the file, so the sums below would
    // not add up if the stall began earlier.
    ASSERT_TRUE(main->runUntil([&] { return engine->recordingCaptureGate()->isWriteEnabled(); }, 2s));
    // Blocks the session's queue with a sleeping job while the tap goes on filling slots. A tap
    // buffer is 7200 frames, 150 ms at 48 kHz, so 3 s bring about 20 buffers and 7 s about 46. The
    // first number has to fit into the slots and the second must not.
    auto stall = [this](std::chrono::milliseconds length) {
        std::promise<void> stalled;
        auto done = stalled.get_future();
        // The job refers to a promise on this stack frame, so the lambda may not return before the
        // job has fulfilled it. The loop below waits for that and keeps main-actor jobs running
        // meanwhile.
        engine->recordingCaptureSession()->queue().post([length, &stalled] {
            std::this_thread::sleep_for(length);
            stalled.set_value();
        });
        while (done.wait_for(1ms) != std::future_status::ready) main->runUntilIdle();
    };
    stall(3000ms);
    // Gives the queue time to write its backlog, so that the frame count taken next is a clean
    // starting point.
    runFor(300ms);
    EXPECT_EQ(engine->recordingCaptureSession()->droppedChunks(), 0);

    const auto before = framesSoFar();
    const auto start = std::chrono::steady_clock::now();
    stall(7000ms);
    runFor(500ms);
    // Measured rather than taken as 7.5 s, because the sleeps and waits may run over.
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto session = engine->recordingCaptureSession();
    const auto droppedFrames = session->droppedFrames();
    EXPECT_GT(session->droppedChunks(), 0);
    // What was written and what was dropped add up to what was captured
    // (48 kHz in, 16 kHz out), within a tap buffer or two.
    const double writtenSeconds = static_cast<double>(framesSoFar() - before) / 16000;
    // For example, with 7.5 s elapsed and 18 buffers lost, 18 * 7200 = 129600 frames make 2.7 s
    // dropped, and about 4.8 s should have been written.
    const double droppedSeconds = static_cast<double>(droppedFrames) / 48000;
    // The tolerance of 0.45 s equals three tap buffers of 150 ms.
    EXPECT_NEAR(writtenSeconds + droppedSeconds, elapsed, 0.45);
    EXPECT_EQ(droppedFrames % 7200, 0) << "whole tap buffers are dropped";
}

TEST_F(RealAudioTest, DestroyingTheEngineAmidServerEventsTouchesNothingFreed) {
    useMonitorAsMicrophone();
    // The race depends on timing, so it is run three times against the same server and the same
    // monitor reader.
    for (int round = 0; round < 3; ++round) {
        makeEngine();
        startRecording();
        std::atomic<bool> stop{false};
        // Each turn adds a sink, makes it the default and removes it again, so the server keeps
        // sending events while the engine is destroyed. The thread uses the local stop flag by
        // reference and therefore has to be joined before the round ends.
        std::thread churn([&] {
            while (!stop) {
                const auto module = pactl({"load-module", "module-null-sink", "sink_name=churn"});
                pactl({"set-default-sink", "churn"});
                pactl({"unload-module", module});
            }
        });
        runFor(100ms);
        // Destroyed without a call to stop first, so the destructor has to cut off the server's
        // callbacks by itself.
        engine.reset(); // amid events from the server's thread
        runFor(200ms);  // late main-actor jobs find nothing to touch
        stop = true;
        churn.join();
        // Runs what is still queued before the next round builds a new engine.
        main->runUntilIdle();
    }
}

TEST_F(RealAudioTest, AScheduledBufferCompletesOnceWhenPlayedAndOnceOnStop) {
    RealSystemAudioEngine system;
    AudioPlayerNode player;
    system.attach(player);
    system.connect(player, AudioFormat{48000, 2});
    system.start();
    player.play();
    // 9600 frames at 48 kHz last 200 ms, so the completion is due well inside the 5 s limit.
    auto buffer = AudioPCMBuffer::make({48000, 2}, 9600);
    buffer->setFrameLength(9600);
    int played = 0;
    player.schedulePlaybackBuffer(std::move(buffer), [&] { ++played; });
    ASSERT_TRUE(main->runUntil([&] { return played == 1; }, 5s));
    // Five seconds of audio cannot play out within the 100 ms below, so a completion seen after
    // stop can have come from the stop alone.
    auto longBuffer = AudioPCMBuffer::make({48000, 2}, 48000 * 5);
    longBuffer->setFrameLength(48000 * 5);
    int dropped = 0;
    player.scheduleBuffer(std::move(longBuffer), [&] { ++dropped; });
    // A completion that fired on scheduling instead of on playing or stopping would show up here.
    runFor(100ms);
    EXPECT_EQ(dropped, 0);
    player.stop();
    runFor(100ms);
    EXPECT_EQ(dropped, 1);
    system.stop();
    // Stopping the whole graph after the player must not run either completion a second time; this
    // wait gives a stray job time to show itself.
    runFor(100ms);
    EXPECT_EQ(played, 1);
    EXPECT_EQ(dropped, 1);
}

// The speaking path starts the graph before it wires its player in the
// chunk's format; the buffer must still be heard and complete.
TEST_F(RealAudioTest, APlayerWiredAfterTheGraphStartedPlaysInItsOwnFormat) {
    RealSystemAudioEngine system;
    AudioPlayerNode player;
    system.attach(player);
    system.start();
    system.connect(player, AudioFormat{8000, 1});
    player.play();
    // 1600 frames at 8 kHz last 200 ms.
    auto buffer = AudioPCMBuffer::make({8000, 1}, 1600);
    buffer->setFrameLength(1600);
    int played = 0;
    player.schedulePlaybackBuffer(std::move(buffer), [&] { ++played; });
    EXPECT_TRUE(main->runUntil([&] { return played == 1; }, 5s));
    system.stop();
    // Pumps the executor after the stop, so that a second completion for the same buffer would be
    // counted.
    runFor(100ms);
    EXPECT_EQ(played, 1);
}

// The latency the server has configured the null sink with: how far ahead
// of what is heard the sink renders, and so how long after a sound's last
// sample has been read its end is heard (and reported heard).
std::optional<double> configuredSinkLatencyMilliseconds() {
    std::istringstream sinks(pactl({"list", "sinks"}));
    bool ours = false;
    for (std::string line; std::getline(sinks, line);) {
        // The listing has one block per sink. A name line decides whether the lines after it
        // belong to the test's own sink, up to the next name line.
        if (line.find("Name: ") != std::string::npos) ours = line.ends_with(test::PulseServer::sinkName);
        const auto at = line.find("configured ");
        if (!ours || line.find("Latency: ") == std::string::npos || at == std::string::npos) continue;
        // The listing gives microseconds, and stod stops at the first character that is not part
        // of the number: "configured 10000 usec" becomes 10.0 ms.
        return std::stod(line.substr(at + std::strlen("configured "))) / 1000.0;
    }
    // Reached when the sink is not listed or its block has no configured latency; the caller polls
    // again.
    return std::nullopt;
}

// The feedback sounds' stream has the sink render only a short way ahead,
// so the stop chime's end is reported within a few milliseconds of being
// heard; speech keeps its long queue. A connection on the other route makes
// the stream again, and the new one plays.
TEST_F(RealAudioTest, TheFeedbackRouteKeepsTheSinkShortAheadAndSpeechKeepsItsLongQueue) {
    RealSystemAudioEngine system;
    AudioPlayerNode player;
    system.attach(player);
    system.setPlaybackRoute(PlaybackRoute::feedback);
    system.connect(player, AudioFormat{48000, 1});
    system.start();
    player.play();
    struct Case {
        PlaybackRoute route;
        double atLeast;
        double atMost;
    };
    // The limits are milliseconds. Feedback comes twice so that the way back from speech is
    // covered too: the long latency has to shrink again, not just grow.
    const Case cases[] = {{PlaybackRoute::feedback, 1, 15}, {PlaybackRoute::speech, 50, 200},
                          {PlaybackRoute::feedback, 1, 15}};
    for (const Case& each : cases) {
        const char* name = each.route == PlaybackRoute::feedback ? "feedback" : "speech";
        system.setPlaybackRoute(each.route);
        system.connect(player, AudioFormat{48000, 1});
        std::optional<double> latency;
        // The server changes the sink's latency some time after the stream is made, so the value
        // is polled. The last reading is kept outside the lambda for the failure message.
        const bool settled = test::pollUntil(5s, [&] {
            latency = configuredSinkLatencyMilliseconds();
            return latency && *latency >= each.atLeast && *latency <= each.atMost;
        });
        EXPECT_TRUE(settled) << name << ": " << (latency ? std::to_string(*latency) + " ms" : "no sink latency");
        // 4800 frames at 48 kHz last 100 ms; the completion shows that the stream for this route
        // really plays.
        auto buffer = AudioPCMBuffer::make({48000, 1}, 4800);
        buffer->setFrameLength(4800);
        int played = 0;
        player.schedulePlaybackBuffer(std::move(buffer), [&] { ++played; });
        EXPECT_TRUE(main->runUntil([&] { return played == 1; }, 5s)) << name;
    }
    system.stop();
}

TEST_F(RealAudioTest, LoadingANullSinkGivesOneDeviceRefresh) {
    auto manager = AudioDeviceManager::make(std::make_shared<PulseAudioHardwareProvider>(),
                                            std::make_shared<concurrency::ContinuousClock>());
    int refreshes = 0;
    auto subscription = manager->subscribeOutputDevices([&](const std::vector<AudioDevice>&) { ++refreshes; });
    // Set back to zero so that a call made while subscribing is not counted.
    refreshes = 0;
    const auto before = manager->outputDevices().size();
    pactl({"load-module", "module-null-sink", "sink_name=another"});
    // A null sink brings its monitor source along, so one load causes more than one server event.
    // The wait is long enough for a second refresh to appear if these were not merged.
    runFor(1500ms);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(manager->outputDevices().size(), before + 1);
    // The new sink has added a second monitor on the server, and that one must not be offered as
    // an input either.
    for (const auto& device : manager->inputDevices()) {
        EXPECT_EQ(device.name.find("Monitor"), std::string::npos) << "monitors are hidden: " << device.name;
        EXPECT_TRUE(device.isInput);
        EXPECT_FALSE(device.isOutput);
    }
}

TEST_F(RealAudioTest, SettingTheDefaultInputWritesIt) {
    auto provider = std::make_shared<PulseAudioHardwareProvider>();
    auto manager = AudioDeviceManager::make(provider, std::make_shared<concurrency::ContinuousClock>());
    // Must hold before the first element is read below.
    ASSERT_EQ(manager->inputDevices().size(), 1u) << "the null source; the monitor is hidden";
    const auto id = manager->inputDevices()[0].id;
    manager->setInputDevice(id);
    // The change goes through the server, so the manager is asked until it reports the new default
    // back.
    ASSERT_TRUE(main->runUntil([&] { return manager->getDefaultInputDeviceID() == id; }, 5s));
    EXPECT_EQ(manager->currentInputDeviceName(), manager->inputDevices()[0].name);
}

TEST_F(RealAudioTest, TheSystemSoundPlayerPlaysABundledSoundOutAndLetsItGo) {
    SystemSoundPlayer player;
    const auto alert = test::buildDir() / "share" / "voxlet" / "state-change_confirm-up.wav";
    ASSERT_TRUE(player.playNow(alert));
    EXPECT_EQ(player.playingCount(), 1u);
    // The player holds on to a sound while it is playing and lets it go at the end, so the count
    // falls from 1 to 0 without further calls.
    ASSERT_TRUE(test::pollUntil(5000ms, [&] { return player.playingCount() == 0; }));
    // A file that cannot be opened is reported by the return value, not by an exception.
    EXPECT_FALSE(player.playNow(test::freshFolder("nosound") / "missing.wav"));
}

TEST_F(RealAudioTest, TheServerAcceptingCaptureIsAuthorisation) {
    EXPECT_EQ(probeMicrophoneAccess(), MicrophonePermissionStatus::authorized);
}

TEST(RealAudioWithoutServer, OutputVoiceProcessingNeverTouchesTheInput) {
    // Any attempt to get a connection throws. Building the engine, switching voice processing and
    // resetting must therefore work without one; the first step here that needs the server is
    // start.
    RealSystemAudioEngine system([]() -> std::shared_ptr<PulseAudioContext> {
        throw PulseAudioError(PulseAudioError::connectionFailed, "no server in this test");
    });
    system.setVoiceProcessingEnabled(true, false);
    EXPECT_FALSE(system.isInputVoiceProcessingEnabled());
    system.setVoiceProcessingEnabled(true, true);
    EXPECT_TRUE(system.isInputVoiceProcessingEnabled());
    system.reset();
    EXPECT_FALSE(system.isInputVoiceProcessingEnabled()) << "a rebuilt graph has no voice processing";
    // One reset has taken the generation to 1.
    EXPECT_EQ(system.engineGeneration(), 1u);
    // The connection error passes through start unchanged, and the engine must not count as
    // running afterwards.
    EXPECT_THROW(system.start(), PulseAudioError);
    EXPECT_FALSE(system.isRunning());
}

TEST(RealAudioWithoutServer, NoServerFailsTheStart) {
    // Points the client library at a socket in a fresh folder where nothing listens. Declared
    // first, so the setting lasts until the engine below is gone.
    test::ScopedEnvironmentVariable nowhere("PULSE_SERVER", "unix:" + (test::freshFolder("nopulse") / "none").string());
    auto main = MainActor::installManual();
    auto config = test::makeTestConfig();
    config->enableSoundFeedback = false;
    AudioEngine engine(std::make_shared<test::FakeAudioDeviceManager>(), nullptr, nullptr, nullptr, nullptr, nullptr,
                       config, std::make_shared<concurrency::ContinuousClock>(), AudioNowPlayingHandling::noop(), nullptr);
    auto start = [&] { return engine.startRecording(); };
    auto handle = spawn(MainActor::executor(), start);
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 10s));
    // The state's text is the same as when the server has no source. What tells the two apart is
    // isSoundServerReachable, checked at the end.
    EXPECT_EQ(engine.state(), AudioEngineState::makeFailed("Recording start failed: Audio input format unavailable"));
    // Without a server nobody has refused access, so the answer is undecided rather than denied.
    EXPECT_EQ(probeMicrophoneAccess(), MicrophonePermissionStatus::notDetermined);
    EXPECT_FALSE(probeSoundServer());
    EXPECT_FALSE(inside(engine).audioPlayEngine().isSoundServerReachable());
}

} // namespace
} // namespace voxlet
