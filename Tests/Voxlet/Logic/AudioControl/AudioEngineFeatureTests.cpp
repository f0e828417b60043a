#include "AudioEngineFeatureFakes.hpp"

#include "Voxlet/Logic/AudioControl/AudioEngineFeature.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Support/FaultRecorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using F = AudioEngineFeature;
using S = F::State;
using V = F::View;
using D = F::Delegate;
using I = F::Internal;
using Store = TestStore<S, F::Action>;
using Lines = std::vector<std::string>;

const AudioEngineState idle = AudioEngineState::idle;
const AudioEngineState recording = AudioEngineState::recording;
const AudioEngineState transcribing = AudioEngineState::transcribing;
const AudioEngineState speaking = AudioEngineState::speaking;

class AudioEngineFeatureTest : public ::testing::Test {
protected:
    void TearDown() override {
        main_->runUntilIdle();
        for (const auto& fault : faults_.take()) {
            ADD_FAILURE() << "unexpected fault: " << fault;
        }
    }

    std::unique_ptr<Store> makeStore(S initial = {}) {
        return std::make_unique<Store>(std::move(initial), reducer(F{}),
                                       [this](DependencyValues& values) { world.install(values); });
    }

    void drain() { main_->runUntilIdle(); }

    // The engine publishes `status`; the mirror takes it.
    void publish(Store& store, const AudioEngineState& status) {
        ASSERT_TRUE(world.status.has_value());
        world.status->yield(status);
        store.receive(F::internal(I::StatusChanged{status}), [status](S& s) {
            s.status = status;
            if (status.kind() != AudioEngineState::speaking) s.isPlaybackPaused = false;
        });
    }

    // Starts the status subscription and the command loop, and has the engine
    // report a recording (timer, notice with the device name, level feed).
    void startRecording(Store& store) {
        store.send(F::internal(I::Task{}));
        publish(store, recording);
        store.receive(F::internal(I::RecordingHUDDeviceNameReady{"USB Mic"}));
    }

    std::shared_ptr<concurrency::ManualExecutor> main_ = concurrency::MainActor::installManual();
    voxlet::testing::FaultRecorder faults_;
    AudioEngineWorld world;
};

// ---- Recording and transcription.

TEST_F(AudioEngineFeatureTest, StartRecordingIsTakenOnlyWhenIdleOrFailed) {
    struct Row {
        AudioEngineState status;
        bool starts;
    };
    const Row rows[] = {
        {idle, true},          {AudioEngineState::makeFailed("No input"), true}, {recording, false},
        {transcribing, false}, {speaking, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status.description());
        S initial;
        initial.status = row.status;
        auto store = makeStore(initial);
        store->send(F::view(V::StartRecordingTriggered{VTraceContext{"t-1"}}));
        if (row.starts) {
            store->receive(F::internal(I::StartRecording{VTraceContext{"t-1"}}));
            EXPECT_EQ(world.takeCalls(), Lines{"engine.startRecording(t-1)"});
            EXPECT_EQ(world.takeLogs(), Lines{"DEBUG: AudioEngineFeature: Starting recording"});
        } else {
            EXPECT_EQ(world.takeCalls(), Lines{});
            EXPECT_EQ(world.takeLogs(), Lines{});
        }
        store->finish();
    }
}

TEST_F(AudioEngineFeatureTest, AListenRunDeliversTheTranscriptAndTearsDownOneSecondAfterIt) {
    auto store = makeStore();
    world.transcriptionTime = 2s;
    startRecording(*store);
    EXPECT_EQ(world.takeCalls(),
              (Lines{"hud.show(recordingStarted, none)", "devices.currentInputDeviceName",
                     "hud.show(recordingStarted, USB Mic)"}));
    EXPECT_EQ(world.takeLogs(), Lines{"DEBUG: AudioEngineFeature: Starting recording timer with timeout: 300.0s"});

    world.levels->yield({0.25f, 0.5f});
    drain();
    EXPECT_EQ(world.takeCalls(), Lines{"hud.updateAudioLevels(0.25 0.5)"});

    store->send(F::view(V::StopRecordingTriggered{VTraceContext{"t-2"}}));
    EXPECT_EQ(world.takeCalls(), Lines{"engine.stopRecordingAndTranscribe(t-2)"});
    EXPECT_EQ(world.takeLogs(), Lines{"DEBUG: AudioEngineFeature: Stopping recording"});
    // The level feed ended with the recording.
    world.levels->yield({0.75f});
    drain();
    EXPECT_EQ(world.takeCalls(), Lines{});

    publish(*store, transcribing);
    EXPECT_EQ(world.takeCalls(), Lines{"hud.show(transcribing, Parakeet (ONNX))"});
    publish(*store, idle);

    world.clock->advance(2s);
    store->receive(F::delegate(D::TranscriptionResult{"Hello", std::nullopt}));
    store->receive(F::internal(I::ReclaimHardware{}));
    EXPECT_EQ(world.takeLogs(), Lines{"DEBUG: AudioEngineFeature: Transcription finished"});

    world.clock->advance(999ms);
    EXPECT_EQ(world.takeCalls(), Lines{});
    world.clock->advance(1ms);
    store->receive(F::internal(I::TeardownFinished{}));
    EXPECT_EQ(world.takeCalls(), Lines{"engine.teardown"});

    // The recording timer went with the recording.
    world.clock->advance(400s);
    EXPECT_EQ(world.takeLogs(), Lines{});
    world.finishStreams();
    store->finish();
}

TEST_F(AudioEngineFeatureTest, TheRecordingTimeOutPlaysItsSoundThenTranscribesWithoutATrace) {
    world.config->recordingTimeout = 10.0;
    world.transcriptionTime = 1s;
    auto store = makeStore();
    startRecording(*store);
    world.takeCalls();
    EXPECT_EQ(world.takeLogs(), Lines{"DEBUG: AudioEngineFeature: Starting recording timer with timeout: 10.0s"});

    world.clock->advance(9999ms);
    EXPECT_EQ(world.takeLogs(), Lines{});
    world.clock->advance(1ms);
    store->receive(F::internal(I::RecordingTimeoutTriggered{}));
    EXPECT_EQ(world.takeCalls(), (Lines{"sound.playTimeout", "engine.stopRecordingAndTranscribe(none)"}));
    publish(*store, transcribing);
    publish(*store, idle);
    world.takeCalls();
    world.clock->advance(1s);
    store->receive(F::delegate(D::TranscriptionResult{"Hello", std::nullopt}));
    store->receive(F::internal(I::ReclaimHardware{}));
    EXPECT_EQ(world.takeLogs(), (Lines{"WARNING: AudioEngineFeature: Recording timeout triggered",
                                       "DEBUG: AudioEngineFeature: Timeout \xE2\x80\x94 transcription finished"}));

    world.clock->advance(1s);
    store->receive(F::internal(I::TeardownFinished{}));
    EXPECT_EQ(world.takeCalls(), Lines{"engine.teardown"});
    world.finishStreams();
    store->finish();
}

TEST_F(AudioEngineFeatureTest, ASecondRecordingStatusRestartsTheTimerFromTheFullTimeOut) {
    world.config->recordingTimeout = 10.0;
    auto store = makeStore();
    startRecording(*store);
    world.clock->advance(6s);
    publish(*store, recording);
    store->receive(F::internal(I::RecordingHUDDeviceNameReady{"USB Mic"}));
    world.takeLogs();
    world.takeCalls();
    world.clock->advance(6s);
    EXPECT_EQ(world.takeLogs(), Lines{});
    world.clock->advance(4s);
    store->receive(F::internal(I::RecordingTimeoutTriggered{}));
    store->receive(F::delegate(D::TranscriptionResult{"Hello", std::nullopt}));
    // The engine has not reported the end of the recording yet: no teardown.
    store->receive(F::internal(I::ReclaimHardware{}));
    world.clock->advance(2s);
    EXPECT_EQ(world.takeCalls(), (Lines{"sound.playTimeout", "engine.stopRecordingAndTranscribe(none)"}));
    world.finishStreams();
    store->finish();
}

TEST_F(AudioEngineFeatureTest, RecordingActionsArrivingOutsideARecordingAreDropped) {
    const AudioEngineState statuses[] = {idle, transcribing, speaking, AudioEngineState::makeFailed("x")};
    const F::Action actions[] = {
        F::internal(I::RecordingTimeoutTriggered{}),
        F::internal(I::RecordingHUDDeviceNameReady{"Mic"}),
        F::view(V::StopRecordingTriggered{VTraceContext{"t"}}),
    };
    for (const auto& status : statuses) {
        for (const auto& action : actions) {
            SCOPED_TRACE(status.description() + " / " + describe(action));
            S initial;
            initial.status = status;
            auto store = makeStore(initial);
            store->send(action);
            world.clock->advance(2s);
            store->finish();
            EXPECT_EQ(world.takeCalls(), Lines{});
            EXPECT_EQ(world.takeLogs(), Lines{});
        }
    }
}

TEST_F(AudioEngineFeatureTest, NoTeardownWhileAReadingIsActiveOrTheEngineRecordsOrTranscribes) {
    struct Row {
        const char* name;
        AudioEngineState status;
        std::optional<std::string> speech;
    };
    const Row rows[] = {
        {"reading", idle, "Some text"},
        {"recording", recording, std::nullopt},
        {"transcribing", transcribing, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        S initial;
        initial.status = row.status;
        initial.currentSpeechText = row.speech;
        auto store = makeStore(initial);
        store->send(F::internal(I::ReclaimHardware{}));
        world.clock->advance(5s);
        store->finish();
        EXPECT_EQ(world.takeCalls(), Lines{});
    }
}

TEST_F(AudioEngineFeatureTest, ANewRecordingWithinTheSecondCancelsThePendingTeardown) {
    auto store = makeStore();
    store->send(F::internal(I::ReclaimHardware{}));
    world.clock->advance(500ms);
    store->send(F::view(V::StartRecordingTriggered{std::nullopt}));
    store->receive(F::internal(I::StartRecording{std::nullopt}));
    world.clock->advance(5s);
    store->finish();
    EXPECT_EQ(world.takeCalls(), Lines{"engine.startRecording(none)"});
}

TEST_F(AudioEngineFeatureTest, ATranscriptionErrorStopsTheEngineAndShowsItsDescription) {
    struct Row {
        F::Action trigger;
        const char* logged;
        const char* transcribeCall;
    };
    const Row rows[] = {
        {F::view(V::StopRecordingTriggered{VTraceContext{"t-5"}}),
         "ERROR: AudioEngineFeature: Stop recording failed: Model not loaded",
         "engine.stopRecordingAndTranscribe(t-5)"},
        {F::internal(I::RecordingTimeoutTriggered{}), "ERROR: AudioEngineFeature: Timeout stop failed: Model not loaded",
         "engine.stopRecordingAndTranscribe(none)"},
    };
    world.transcriptionError = "Model not loaded";
    for (const auto& row : rows) {
        SCOPED_TRACE(describe(row.trigger));
        S initial;
        initial.status = recording;
        auto store = makeStore(initial);
        store->send(row.trigger);
        store->receive(F::internal(I::Failure{"Model not loaded"}));
        store->finish();
        const Lines calls = world.takeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(Lines(calls.end() - 3, calls.end()),
                  (Lines{row.transcribeCall, "engine.stop", "hud.show(error, Model not loaded)"}));
        const Lines logs = world.takeLogs();
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back(), row.logged);
    }
}

TEST_F(AudioEngineFeatureTest, StopDuringATranscriptionDeliversNothing) {
    S initial;
    initial.status = recording;
    initial.speechGeneration = 3;
    world.transcriptionTime = 2s;
    auto store = makeStore(initial);
    store->send(F::view(V::StopRecordingTriggered{std::nullopt}));
    store->send(F::view(V::StopTriggered{}));
    world.clock->advance(5s);
    store->finish();
    EXPECT_EQ(world.takeCalls(), (Lines{"engine.stopRecordingAndTranscribe(none)", "engine.stop",
                                        "engine.stopTranscription", "hud.setReadingPaused(false)", "hud.hide"}));
}

TEST_F(AudioEngineFeatureTest, AFailedStatusShowsItsMessageAndEndsTheRecordingEffects) {
    auto store = makeStore();
    startRecording(*store);
    world.takeCalls();
    publish(*store, AudioEngineState::makeFailed("Microphone unavailable"));
    EXPECT_EQ(world.takeCalls(), Lines{"hud.show(error, Microphone unavailable)"});
    world.levels->yield({0.5f});
    world.clock->advance(400s);
    EXPECT_EQ(world.takeCalls(), Lines{});

    store->send(F::view(V::StartRecordingTriggered{std::nullopt}));
    store->receive(F::internal(I::StartRecording{std::nullopt}));
    EXPECT_EQ(world.takeCalls(), Lines{"engine.startRecording(none)"});
    world.finishStreams();
    store->finish();
}

} // namespace
} // namespace voxlet::app::test
