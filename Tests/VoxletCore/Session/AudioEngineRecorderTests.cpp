/*
 * Drives a recorder on a fake audio graph, with the rest of the session replaced by a fake that
 * counts what it is asked. Recorder and session fake work on one shared state object: the outcome
 * of a start shows in shared.state(), and states set through the session come back to the recorder
 * by way of onState. Audio lands in the file when a buffer is delivered to the installed tap after
 * the write gate has opened. The tests therefore start, wait for the gate, deliver, and then wait
 * for the file to grow.
 */
#include "VoxletCore/Session/detail/AudioEngineRecorder.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include "VoxletCore/Audio/FakeAudioSystem.hpp"
#include "VoxletCore/Session/FakeSessionControl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace voxlet::test {
namespace {

using namespace std::chrono_literals;
using concurrency::MainActor;

// The recorder alone on the fake graph, with the rest of the session a fake
// that writes down what it is asked.
class AudioEngineRecorderTest : public ::testing::Test {
protected:
    std::shared_ptr<concurrency::ManualExecutor> main = MainActor::installManual();
    std::shared_ptr<Config> config = makeTestConfig();
    std::shared_ptr<FakeSystemAudioEngine> system = std::make_shared<FakeSystemAudioEngine>();
    std::shared_ptr<FakePlayerNode> player = std::make_shared<FakePlayerNode>();
    concurrency::WillChangePublisher willChange;
    // This object is given the address of willChange, so willChange is declared first and outlives
    // it. The session and the recorder are built from it and follow for the same reason.
    AudioEngineSharedState shared{config, std::make_shared<concurrency::ContinuousClock>(), system, player,
                                  AudioNowPlayingHandling::noop(), &willChange};
    FakeSessionControl session{shared};
    std::unique_ptr<AudioEngineRecorder> recorder = std::make_unique<AudioEngineRecorder>(shared, session);
    std::vector<std::string> events;

    void SetUp() override {
        config->enableSoundFeedback = false;
        system->tapFormat = system->inputFormat = AudioFormat{16000, 1};
        // Without this link the recorder would not hear which state the session enters, and the
        // marker checks below depend on that.
        session.onState = [this](const AudioEngineState& state) { recorder->noteStateChanged(state); };
        shared.onEvent = [this](const std::string& event) { events.push_back(event); };
    }

    void TearDown() override {
        recorder->stopCapture(true);
        main->runUntilIdle();
        // The recorder goes while the shared state and the session still exist; the second drain
        // runs whatever its end left on the main executor.
        recorder.reset();
        main->runUntilIdle();
    }

    void startRecording() {
        auto start = [this] { return recorder->startRecording(std::nullopt, shared.settings.recording()); };
        auto handle = spawn(MainActor::executor(), start);
        // A failed start can end without a tap, so a finished handle also ends the wait instead of
        // letting it run into the 5 s limit.
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone() || system->tap != nullptr; }, 5s));
        // This first buffer lets the start finish. It arrives before the gate opens, so its frames
        // are missing from the recorded lengths below.
        deliver(RecordingCaptureSession::tapBufferSize(16000));
        ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 5s));
    }

    void deliver(std::uint32_t frames) { system->deliver(std::vector<float>(frames, 0.25f), system->tapFormat); }

    // Written once the start chime's settle time is over.
    void waitForWrites() {
        ASSERT_TRUE(main->runUntil([&] { return recorder->recordingCaptureGate()->isWriteEnabled(); }, 5s));
    }

    // Opens the file anew by its path, so it still works after stopCapture has dropped
    // audioFile().
    std::int64_t recordedFrames() { return AudioFile::openForReading(recorder->recordingURL())->length(); }
};

TEST_F(AudioEngineRecorderTest, ARecordingLandsInItsFileAndItsMarkerGoesOnlyWhenTheSessionLeavesRecording) {
    startRecording();
    waitForWrites();
    EXPECT_EQ(shared.state(), AudioEngineState::recording);
    EXPECT_EQ(events, (std::vector<std::string>{"sound_start"}));
    // The rest of the session was asked to silence speech and to switch on
    // echo cancellation; nothing stopped or tore down.
    EXPECT_EQ(session.count("stopPlayback"), 1);
    EXPECT_EQ(session.count("setDuckingEnabled on input"), 1);
    EXPECT_EQ(session.count("stop") + session.count("teardownEngine"), 0);
    EXPECT_TRUE(shared.graph.isRecordingTapInstalled());

    deliver(1600);
    // The file can lag behind deliver, so its length is polled; the pointer is tested first
    // because it may be empty.
    ASSERT_TRUE(main->runUntil([&] { return recorder->audioFile() && recorder->audioFile()->length() == 1600; }, 5s));
    const auto generation = recorder->recordingGeneration();
    recorder->stopCapture(true);
    EXPECT_EQ(recorder->recordingGeneration(), generation + 1);
    EXPECT_FALSE(shared.graph.isRecordingTapInstalled());
    EXPECT_FALSE(recorder->audioFile());
    EXPECT_EQ(recordedFrames(), 1600);

    // Transcribing still needs the recording: the marker stays.
    session.setState(AudioEngineState::transcribing);
    EXPECT_TRUE(std::filesystem::exists(recorder->recordingMarkerURL()));
    session.setState(AudioEngineState::idle);
    EXPECT_FALSE(std::filesystem::exists(recorder->recordingMarkerURL()));
}

TEST_F(AudioEngineRecorderTest, AStartWhoseBuffersCannotBeMadeFailsAndHasTheSessionTearDown) {
    // An allocator that returns null stands for memory running out. The start then has to fail
    // before it reports sound_start or leaves a tap behind.
    recorder->setRecordingBufferAllocator([](AudioFormat, std::uint32_t) { return std::unique_ptr<AudioPCMBuffer>(); });
    auto start = [this] { return recorder->startRecording(std::nullopt, shared.settings.recording()); };
    auto handle = spawn(MainActor::executor(), start);
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 5s));
    EXPECT_EQ(shared.state(),
              AudioEngineState::makeFailed("Recording start failed: Failed to allocate recording capture buffers"));
    EXPECT_EQ(session.count("teardownEngine"), 1);
    EXPECT_EQ(session.count("stop"), 0);
    EXPECT_FALSE(shared.graph.isRecordingTapInstalled());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(shared.graph.isTransitioningHardware());
}

TEST_F(AudioEngineRecorderTest, AfterAConfigurationChangeTheCaptureGoesOnInTheSameFileOrTheRecordingFails) {
    startRecording();
    waitForWrites();
    deliver(1600);
    ASSERT_TRUE(main->runUntil([&] { return recorder->audioFile()->length() == 1600; }, 5s));
    // Called directly in place of a real notification. The gate is still open afterwards, so the
    // next 800 frames are written without a new wait and the length goes from 1600 to 2400.
    recorder->restartCaptureAfterConfigurationChange();
    EXPECT_EQ(shared.state(), AudioEngineState::recording);
    ASSERT_TRUE(shared.graph.isRecordingTapInstalled());
    deliver(800);
    ASSERT_TRUE(main->runUntil([&] { return recorder->audioFile()->length() == 2400; }, 5s));
    recorder->stopCapture(true);
    EXPECT_EQ(recordedFrames(), 2400);
    EXPECT_EQ(session.count("teardownEngine"), 0);

    // With the file closed there is nothing to go on with.
    session.setState(AudioEngineState::recording);
    recorder->restartCaptureAfterConfigurationChange();
    EXPECT_EQ(shared.state(), AudioEngineState::makeFailed("Hardware lost during recording"));
    EXPECT_EQ(session.count("teardownEngine"), 1);
}

} // namespace
} // namespace voxlet::test
