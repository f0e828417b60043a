/*
 * Drives the audio-engine reducer through a TestStore and checks the actions that come back, the
 * state changes, and the ordered text list of what the fake clients were asked. A typical scenario
 * sends an action, feeds the world's streams as the engine or the HUD would, moves the test clock
 * by hand and matches each returned action with receive. Queued work sits on a manual main
 * executor. The stores of one test share one world, so calls and logs pile up there until taken,
 * and a loop over rows has to empty them before its next row.
 */
#include "AudioEngineFeatureFakes.hpp"

#include "Voxlet/Logic/AudioControl/AudioEngineFeature.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Support/FaultRecorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// Short names for the states that need no argument. A failed state carries its message, so the
// tests build it with makeFailed where they use it.
const AudioEngineState idle = AudioEngineState::idle;
const AudioEngineState recording = AudioEngineState::recording;
const AudioEngineState transcribing = AudioEngineState::transcribing;
const AudioEngineState speaking = AudioEngineState::speaking;

// Holds the executor, the fault recorder and the fakes for one test. GoogleTest builds a fresh
// fixture for each test, so settings changed in the world's config do not carry over to the next
// test, though they do carry over between rows of the same one.
class AudioEngineFeatureTest : public ::testing::Test {
protected:
    // Queued work runs before the faults are read, so a fault raised by an effect still waiting at
    // the end of a test fails that test too.
    void TearDown() override {
        main_->runUntilIdle();
        for (const auto& fault : faults_.take()) {
            ADD_FAILURE() << "unexpected fault: " << fault;
        }
    }

    // Each call gives a new store with its own state but installs the same world. The installer
    // captures the fixture, so a store must not outlive it; the tests keep theirs in a local
    // variable.
    std::unique_ptr<Store> makeStore(S initial = {}) {
        return std::make_unique<Store>(std::move(initial), reducer(F{}),
                                       [this](DependencyValues& values) { world.install(values); });
    }

    // Runs what is queued without moving the clock. Needed after feeding a sound level, because a
    // level leads to a HUD call and no action, so there is no receive to match.
    void drain() { main_->runUntilIdle(); }

    // The engine publishes `status`; the mirror takes it.
    void publish(Store& store, const AudioEngineState& status) {
        // The continuation exists once the status subscription has started, so a store needs
        // I::Task before its first publish. ASSERT leaves this helper alone, not the calling test,
        // which goes on after the failure.
        ASSERT_TRUE(world.status.has_value());
        world.status->yield(status);
        // The closure gives the expected state. Speaking keeps the paused flag as it was, while
        // any other status clears it: a reading paused at the time reads as not paused once idle,
        // transcribing or failed arrives.
        store.receive(F::internal(I::StatusChanged{status}), [status](S& s) {
            s.status = status;
            if (status.kind() != AudioEngineState::speaking) s.isPlaybackPaused = false;
        });
    }

    // Starts the status subscription and the command loop, and has the engine
    // report a recording (timer, notice with the device name, level feed).
    void startRecording(Store& store) {
        // The order matters: Task opens the stream that publish writes to, and the device name
        // comes back only after the recording status has started the lookup.
        store.send(F::internal(I::Task{}));
        publish(store, recording);
        // Must equal the world's inputDeviceName, which starts as "USB Mic". On return, the
        // notices and the timer's log line are still in the world's lists, so callers check or
        // discard them first.
        store.receive(F::internal(I::RecordingHUDDeviceNameReady{"USB Mic"}));
    }

    // Declared first so that the manual executor is installed before the other members are built
    // and is released after them.
    std::shared_ptr<concurrency::ManualExecutor> main_ = concurrency::MainActor::installManual();
    voxlet::testing::FaultRecorder faults_;
    AudioEngineWorld world;
};

// ---- Recording and transcription.

TEST_F(AudioEngineFeatureTest, StartRecordingIsTakenOnlyWhenIdleOrFailed) {
    // One status per row, and whether a start request is accepted in it.
    struct Row {
        AudioEngineState status;
        bool starts;
    };
    const Row rows[] = {
        {idle, true},          {AudioEngineState::makeFailed("No input"), true}, {recording, false},
        {transcribing, false}, {speaking, false},
    };
    // An accepted request shows up as a second action, StartRecording, with the same trace, and
    // the engine call and log line belong to it. A refused request leaves no trace at all: no
    // action, no call, no log.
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

// Walks a whole recording on the clock: the transcription takes 2 s, the result and the request to
// release the hardware follow it, and the teardown comes exactly 1 s later.
TEST_F(AudioEngineFeatureTest, AListenRunDeliversTheTranscriptAndTearsDownOneSecondAfterIt) {
    auto store = makeStore();
    world.transcriptionTime = 2s;
    startRecording(*store);
    // The notice goes up twice. The first is shown at once without a device name, the second
    // replaces it when the lookup has answered, so a slow lookup does not hold back the first.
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
    // Without this drain the check below would pass even if the feed were still alive, since the
    // level would merely be waiting in the queue.
    drain();
    EXPECT_EQ(world.takeCalls(), Lines{});

    publish(*store, transcribing);
    EXPECT_EQ(world.takeCalls(), Lines{"hud.show(transcribing, Parakeet)"});
    // Idle has to be mirrored before the transcription ends. ReclaimHardware is dropped while the
    // state still says recording or transcribing, and then no teardown would follow.
    publish(*store, idle);

    world.clock->advance(2s);
    store->receive(F::delegate(D::TranscriptionResult{"Hello", std::nullopt}));
    store->receive(F::internal(I::ReclaimHardware{}));
    EXPECT_EQ(world.takeLogs(), Lines{"DEBUG: AudioEngineFeature: Transcription finished"});

    // Tests the edge of the delay: nothing at 999 ms, the teardown at 1000 ms.
    world.clock->advance(999ms);
    EXPECT_EQ(world.takeCalls(), Lines{});
    world.clock->advance(1ms);
    store->receive(F::internal(I::TeardownFinished{}));
    EXPECT_EQ(world.takeCalls(), Lines{"engine.teardown"});

    // The recording timer went with the recording.
    world.clock->advance(400s);
    // 400 s is past the 300 s time-out logged at the start, so a timer still running would have
    // written its warning by now.
    EXPECT_EQ(world.takeLogs(), Lines{});
    // The loops started by Task last as long as their streams, so the streams are closed before
    // the store is asked to finish. Tests that never send Task skip this step.
    world.finishStreams();
    store->finish();
}

TEST_F(AudioEngineFeatureTest, TheRecordingTimeOutPlaysItsSoundThenTranscribesWithoutATrace) {
    // Set before the recording is reported, since that report arms the timer with the configured
    // value.
    world.config->recordingTimeout = 10.0;
    world.transcriptionTime = 1s;
    auto store = makeStore();
    startRecording(*store);
    world.takeCalls();
    EXPECT_EQ(world.takeLogs(), Lines{"DEBUG: AudioEngineFeature: Starting recording timer with timeout: 10.0s"});

    // One millisecond short of the 10 s time-out, nothing may have been logged; the next
    // millisecond fires it.
    world.clock->advance(9999ms);
    EXPECT_EQ(world.takeLogs(), Lines{});
    world.clock->advance(1ms);
    store->receive(F::internal(I::RecordingTimeoutTriggered{}));
    // The sound is requested before the engine is stopped. No user request stands behind a
    // time-out, so there is no trace to pass and the engine gets none.
    EXPECT_EQ(world.takeCalls(), (Lines{"sound.playTimeout", "engine.stopRecordingAndTranscribe(none)"}));
    publish(*store, transcribing);
    publish(*store, idle);
    // Discards the notices that the two published statuses caused, so that the last check sees the
    // teardown alone.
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

// A repeated recording status replaces the running timer instead of adding a second one or leaving
// the first in place.
TEST_F(AudioEngineFeatureTest, ASecondRecordingStatusRestartsTheTimerFromTheFullTimeOut) {
    world.config->recordingTimeout = 10.0;
    auto store = makeStore();
    startRecording(*store);
    world.clock->advance(6s);
    publish(*store, recording);
    store->receive(F::internal(I::RecordingHUDDeviceNameReady{"USB Mic"}));
    world.takeLogs();
    world.takeCalls();
    // The clock now stands at 12 s, past the 10 s the first timer would have needed, but just 6 s
    // after the restart. Silence here shows the first timer is gone; 4 s more complete the second
    // one's 10 s.
    world.clock->advance(6s);
    EXPECT_EQ(world.takeLogs(), Lines{});
    world.clock->advance(4s);
    store->receive(F::internal(I::RecordingTimeoutTriggered{}));
    // transcriptionTime is zero in this test, so the result follows the time-out without another
    // step of the clock.
    store->receive(F::delegate(D::TranscriptionResult{"Hello", std::nullopt}));
    // The engine has not reported the end of the recording yet: no teardown.
    store->receive(F::internal(I::ReclaimHardware{}));
    // Twice the teardown delay, so a teardown wrongly scheduled would have appeared in the calls
    // below.
    world.clock->advance(2s);
    EXPECT_EQ(world.takeCalls(), (Lines{"sound.playTimeout", "engine.stopRecordingAndTranscribe(none)"}));
    world.finishStreams();
    store->finish();
}

// Crosses four statuses with three actions, each pair on a fresh store. This covers an action
// already on its way when the recording ended, such as a device name that was looked up too late.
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
            // Gives delayed work time to show itself: a teardown scheduled by mistake would be due
            // after 1 s.
            world.clock->advance(2s);
            store->finish();
            EXPECT_EQ(world.takeCalls(), Lines{});
            EXPECT_EQ(world.takeLogs(), Lines{});
        }
    }
}

// Each row holds one reason for refusing. In the first the engine is idle, so the stored speech
// text alone keeps the hardware; in the other two there is no text and the status alone does.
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

// No status is published here, so the mirror still says idle. It is the start request itself that
// cancels the teardown, without waiting for the engine to report a recording.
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

// Both ways of ending a recording, by request and by time-out, meet in the same Failure action.
// They differ in the trace handed to the engine and in the wording of the log line.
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
        // Placed straight into the recording state, so no timer, level feed or status stream
        // exists and nothing has to be closed before finish.
        initial.status = recording;
        auto store = makeStore(initial);
        store->send(row.trigger);
        store->receive(F::internal(I::Failure{"Model not loaded"}));
        store->finish();
        const Lines calls = world.takeCalls();
        ASSERT_FALSE(calls.empty());
        // The time-out row has sound.playTimeout in front, so just the last three calls, common to
        // both rows, are compared. The logs are cut to their last line for the same reason: each
        // trigger logs a line of its own before the error.
        EXPECT_EQ(Lines(calls.end() - 3, calls.end()),
                  (Lines{row.transcribeCall, "engine.stop", "hud.show(error, Model not loaded)"}));
        const Lines logs = world.takeLogs();
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back(), row.logged);
    }
}

// Stop comes while the 2 s transcription is pending. After 5 s neither a result nor a
// ReclaimHardware has come back, so cancelling drops the follow-up actions as well as the text.
TEST_F(AudioEngineFeatureTest, StopDuringATranscriptionDeliversNothing) {
    S initial;
    initial.status = recording;
    // With no reading active, stop leaves this number alone; the sends below therefore expect no
    // state change.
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

// Here the engine itself reports the failure, so the message is shown and no engine.stop is sent,
// unlike the Failure action tested next.
TEST_F(AudioEngineFeatureTest, AFailedStatusShowsItsMessageAndEndsTheRecordingEffects) {
    auto store = makeStore();
    startRecording(*store);
    world.takeCalls();
    publish(*store, AudioEngineState::makeFailed("Microphone unavailable"));
    EXPECT_EQ(world.takeCalls(), Lines{"hud.show(error, Microphone unavailable)"});
    // Checks both recording effects at once: a level still being forwarded would add a HUD call,
    // and the 300 s timer, if alive, would add its sound and a transcription within the 400 s.
    world.levels->yield({0.5f});
    world.clock->advance(400s);
    EXPECT_EQ(world.takeCalls(), Lines{});

    // The failed status is still in the mirror, and a new recording may start from it directly.
    store->send(F::view(V::StartRecordingTriggered{std::nullopt}));
    store->receive(F::internal(I::StartRecording{std::nullopt}));
    EXPECT_EQ(world.takeCalls(), Lines{"engine.startRecording(none)"});
    world.finishStreams();
    store->finish();
}

TEST_F(AudioEngineFeatureTest, AFailureStopsTheEngineShowsTheMessageAndEndsTheRecordingEffects) {
    auto store = makeStore();
    startRecording(*store);
    world.takeCalls();
    world.takeLogs();
    // No new status is published, so the mirror goes on saying recording. The level feed and the
    // timer must therefore be ended by the Failure action itself.
    store->send(F::internal(I::Failure{"Device lost"}));
    EXPECT_EQ(world.takeCalls(), (Lines{"engine.stop", "hud.show(error, Device lost)"}));
    world.levels->yield({0.5f});
    world.clock->advance(400s);
    EXPECT_EQ(world.takeCalls(), Lines{});
    EXPECT_EQ(world.takeLogs(), Lines{});
    world.finishStreams();
    store->finish();
}

// The engine named is the one the core runs for the stored text: exactly
// "whisper" is Whisper, any other text Parakeet.
TEST_F(AudioEngineFeatureTest, TheTranscribingNoticeNamesTheEngineTheCoreRunsAndAnythingButWhisperIsParakeet) {
    struct Row {
        std::string engine;
        std::string model;
        std::string shown;
    };
    // The model counts for Whisper alone: the first row shows plain Parakeet although a Whisper
    // model is set. The comparison is case-sensitive, so "Whisper" with a capital gives Parakeet
    // too.
    const Row rows[] = {
        {"parakeet", "large-v3-turbo", "Parakeet"},
        {"whisper", "tiny", "Whisper (Tiny)"},
        {"whisper", "small", "Whisper (Small CPU)"},
        {"Parakeet", "tiny", "Parakeet"},
        {"", "small", "Parakeet"},
        {"Whisper", "tiny", "Parakeet"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.engine + " / " + row.model);
        world.config->defaults().set("selectedTranscriptionEngine", SettingsStore::Value(row.engine)); // as stored
        // Read back through the setting's own loader instead of being assigned, so the row's text
        // takes the path a stored value takes.
        world.config->selectedTranscriptionEngine =
            SettingsTable::selectedTranscriptionEngine.loaded(world.config->defaults());
        world.config->selectedWhisperModel = row.model;
        auto store = makeStore();
        store->send(F::internal(I::Task{}));
        publish(*store, transcribing);
        EXPECT_EQ(world.takeCalls(), Lines{"hud.show(transcribing, " + row.shown + ")"});
        world.finishStreams();
        store->finish();
    }
}

// Unlike the refusal test above, the teardown is already pending here and 900 ms of its second
// have passed. A busy status arriving in the last 100 ms must still stop it.
TEST_F(AudioEngineFeatureTest, RecordingTranscribingOrSpeakingWithinTheSecondCancelsThePendingTeardown) {
    for (const AudioEngineState& status : {recording, transcribing, speaking}) {
        SCOPED_TRACE(status.description());
        auto store = makeStore();
        store->send(F::internal(I::Task{}));
        store->send(F::internal(I::ReclaimHardware{}));
        world.clock->advance(900ms);
        publish(*store, status);
        // Just the recording status looks up the input device, so this extra action is due in that
        // round alone.
        if (status == recording) store->receive(F::internal(I::RecordingHUDDeviceNameReady{"USB Mic"}));
        world.clock->advance(5s);
        const Lines calls = world.takeCalls();
        // Each status shows different notices, so the test counts teardowns instead of comparing
        // the whole list.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "engine.teardown"), 0);
        if (status == recording) {
            // The recording's own time-out is still armed; end it with a stop.
            store->send(F::view(V::StopTriggered{}));
            world.takeCalls();
        }
        world.finishStreams();
        store->finish();
    }
}

// These actions tell the parent something or mark an end. The state is filled with a recording and
// a text so that a handler touching either would be noticed.
TEST_F(AudioEngineFeatureTest, DelegateActionsAndTheEndOfATeardownDoNothing) {
    const F::Action actions[] = {
        F::delegate(D::TranscriptionResult{"Hello", TranscriptionMetadata{}}),
        F::delegate(D::SpeechFinished{}),
        F::internal(I::TeardownFinished{}),
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(describe(action));
        S initial;
        initial.status = recording;
        initial.currentSpeechText = "x";
        auto store = makeStore(initial);
        store->send(action);
        store->finish();
        EXPECT_EQ(world.takeCalls(), Lines{});
        EXPECT_EQ(world.takeLogs(), Lines{});
    }
}

// ---- Reading.

TEST_F(AudioEngineFeatureTest, AReadingIsRefusedOnlyWhileRecordingOrTranscribing) {
    struct Row {
        AudioEngineState status;
        bool starts;
    };
    const Row rows[] = {
        {idle, true},          {speaking, true}, {AudioEngineState::makeFailed("x"), true},
        {recording, false},    {transcribing, false},
    };
    // Differs from the 1.8 in the state, which shows where a new reading takes its speed from: the
    // settings, not the speed chosen during an earlier reading.
    world.config->playSpeed = 1.3;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status.description());
        S initial;
        initial.status = row.status;
        initial.speechGeneration = 7;
        initial.isPlaybackPaused = true;
        initial.currentPlaySpeed = 1.8;
        auto store = makeStore(initial);
        const V::SpeakTriggered request{"Hello there", "M2", "en", VTraceContext{"t-3"}};
        if (!row.starts) {
            store->send(F::view(request));
            // Longer than the 5 s a reading lasts, so one started by mistake would have ended and
            // sent its action.
            world.clock->advance(10s);
            store->finish();
            EXPECT_EQ(world.takeCalls(), Lines{});
            EXPECT_EQ(world.takeLogs(), Lines{});
            continue;
        }
        // A start raises the generation from 7 to 8, and the end of this reading will carry 8. The
        // pause left over from before is cleared.
        store->send(F::view(request), [](S& s) {
            s.speechGeneration = 8;
            s.currentSpeechText = "Hello there";
            s.currentSpeechVoiceID = "M2";
            s.isPlaybackPaused = false;
            s.currentPlaySpeed = 1.3;
        });
        // The HUD gets the voice name and the speed before the engine speaks, but no notice yet;
        // that waits for the speaking status.
        EXPECT_EQ(world.takeCalls(), (Lines{"hud.setReadingVoiceName(Marcus)", "hud.setReadingPlaySpeed(1.3)",
                                            "engine.speak(Hello there, M2, en, t-3)"}));
        EXPECT_EQ(world.takeLogs(), Lines{"DEBUG: AudioEngineFeature: Starting speech"});
        // Stop raises the generation again, to 9, so an end still reported for 8 would count as
        // stale.
        store->send(F::view(V::StopTriggered{}), [](S& s) {
            s.speechGeneration = 9;
            s.currentSpeechText.reset();
            s.currentSpeechVoiceID.reset();
        });
        store->finish();
        world.takeCalls();
    }
}

TEST_F(AudioEngineFeatureTest, AReadingShowsItsNoticeTakesCommandsAndEndsWithTheParentTold) {
    world.config->selectedVoiceID = "F4";
    auto store = makeStore();
    store->send(F::internal(I::Task{}));
    store->send(F::view(V::SpeakTriggered{"Hello", std::nullopt, std::nullopt, std::nullopt}), [](S& s) {
        s.speechGeneration = 1;
        s.currentSpeechText = "Hello";
    });
    // The request names no voice. The HUD shows the configured F4 as Maya, while the engine is
    // passed none and the state's voice stays unset.
    EXPECT_EQ(world.takeCalls(), (Lines{"hud.setReadingVoiceName(Maya)", "hud.setReadingPlaySpeed(1.05)",
                                        "engine.speak(Hello, none, none, none)"}));
    publish(*store, speaking);
    EXPECT_EQ(world.takeCalls(), (Lines{"hud.show(reading, Maya)", "hud.setReadingVoiceName(Maya)",
                                        "hud.setReadingPlaySpeed(1.05)"}));

    // From here on the HUD drives the reading: each command on the stream comes back as the view
    // action a direct request would use.
    world.commands->yield(HUDReadingCommand::pause);
    store->receive(F::view(V::PauseTriggered{}), [](S& s) { s.isPlaybackPaused = true; });
    EXPECT_EQ(world.takeCalls(), (Lines{"engine.pausePlayback", "hud.setReadingPaused(true)"}));
    world.commands->yield(HUDReadingCommand::resume);
    store->receive(F::view(V::ResumeTriggered{}), [](S& s) { s.isPlaybackPaused = false; });
    EXPECT_EQ(world.takeCalls(), (Lines{"engine.resumePlayback", "hud.setReadingPaused(false)"}));
    world.commands->yield(HUDReadingCommand::selectVoice("M3"));
    store->receive(F::view(V::SpeakVoiceChanged{"M3"}), [](S& s) { s.currentSpeechVoiceID = "M3"; });
    EXPECT_EQ(world.takeCalls(), (Lines{"engine.setSpeakVoice(M3)", "hud.setReadingVoiceName(Liam)"}));

    // The clock has not moved since the reading began, so this step covers its whole 5 s.
    world.clock->advance(5s);
    // The end carries generation 1, which matches the current one and is accepted; the generation
    // then moves to 2. The hardware is released before the parent is told.
    store->receive(F::internal(I::SpeechFinished{1}), [](S& s) {
        s.speechGeneration = 2;
        s.currentSpeechText.reset();
        s.currentSpeechVoiceID.reset();
    });
    store->receive(F::internal(I::ReclaimHardware{}));
    store->receive(F::delegate(D::SpeechFinished{}));
    EXPECT_EQ(world.takeCalls(), (Lines{"hud.setReadingPaused(false)", "hud.hide"}));
    EXPECT_EQ(world.takeLogs(), (Lines{"DEBUG: AudioEngineFeature: Starting speech",
                                       "DEBUG: AudioEngineFeature: Speech finished"}));

    // ReclaimHardware was handled while the mirror still said speaking, which does not hold the
    // teardown back once the text is cleared. Idle arriving within the second leaves it pending,
    // so it runs 1 s after the reading ended.
    publish(*store, idle);
    world.clock->advance(1s);
    store->receive(F::internal(I::TeardownFinished{}));
    EXPECT_EQ(world.takeCalls(), Lines{"engine.teardown"});
    world.finishStreams();
    store->finish();
}

TEST_F(AudioEngineFeatureTest, ANewReadingReplacesTheOldOneAndAStaleEndIsIgnored) {
    auto store = makeStore();
    store->send(F::view(V::SpeakTriggered{"One", std::nullopt, std::nullopt, std::nullopt}), [](S& s) {
        s.speechGeneration = 1;
        s.currentSpeechText = "One";
    });
    store->send(F::view(V::PauseTriggered{}), [](S& s) { s.isPlaybackPaused = true; });
    store->send(F::view(V::PlaySpeedChanged{1.6}), [](S& s) { s.currentPlaySpeed = 1.6; });
    world.clock->advance(2s);
    // A second start needs no stop first. It clears the pause, and the speed falls back from 1.6
    // to the configured 1.05.
    store->send(F::view(V::SpeakTriggered{"Two", "F1", std::nullopt, std::nullopt}), [](S& s) {
        s.speechGeneration = 2;
        s.currentSpeechText = "Two";
        s.currentSpeechVoiceID = "F1";
        s.isPlaybackPaused = false;
        s.currentPlaySpeed = 1.05;
    });
    // The first reading's end, arriving late, is not the current one.
    store->send(F::internal(I::SpeechFinished{1}));
    // Only the second reading's end comes back (the first effect was cancelled).
    world.clock->advance(5s);
    // The second reading began at 2 s and ends at 7 s. The first would have ended at 5 s, inside
    // the step just taken, so its SpeechFinished{1} would have come before this one had it lived
    // on.
    store->receive(F::internal(I::SpeechFinished{2}), [](S& s) {
        s.speechGeneration = 3;
        s.currentSpeechText.reset();
        s.currentSpeechVoiceID.reset();
    });
    store->receive(F::internal(I::ReclaimHardware{}));
    store->receive(F::delegate(D::SpeechFinished{}));
    world.clock->advance(1s);
    store->receive(F::internal(I::TeardownFinished{}));
    store->finish();
}

TEST_F(AudioEngineFeatureTest, SpeedStepsAddATenthAndStayWithinHalfToDouble) {
    struct Row {
        double start;
        HUDReadingCommand command;
        int steps;
        std::vector<double> expected;
    };
    // Both bounds are reached and then held: from 0.55 a step down would give 0.45 and is raised
    // to 0.5, and from 1.95 a step up would give 2.05 and is lowered to 2.0. Further steps stay
    // there.
    const Row rows[] = {
        {1.05, HUDReadingCommand::speedUp, 1, {1.15, 1.25, 1.35}},
        {1.05, HUDReadingCommand::speedDown, -1, {0.95, 0.85, 0.75, 0.65, 0.55, 0.5, 0.5, 0.5}},
        {1.95, HUDReadingCommand::speedUp, 1, {2.0, 2.0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.start);
        S initial;
        initial.currentSpeechText = "Read me";
        initial.currentPlaySpeed = row.start;
        auto store = makeStore(initial);
        store->send(F::internal(I::Task{}));
        for (double expected : row.expected) {
            world.commands->yield(row.command);
            store->receive(F::view(V::PlaySpeedStepTriggered{row.steps}));
            // Read from the store because repeated tenths are not exact in a double. The row's
            // figure is matched within 1e-9, but the action and the call texts below need the very
            // same value.
            const double speed = store->state().currentPlaySpeed;
            EXPECT_NEAR(speed, expected, 1e-9);
            // The bounds are checked without tolerance, so a rounding error may not push the speed
            // past them.
            EXPECT_GE(speed, 0.5);
            EXPECT_LE(speed, 2.0);
            store->receive(F::view(V::PlaySpeedChanged{speed}), [speed](S& s) { s.currentPlaySpeed = speed; });
            EXPECT_EQ(world.takeCalls(), (Lines{fmt::format("engine.setPlaySpeed({})", speed),
                                                fmt::format("hud.setReadingPlaySpeed({})", speed)}));
        }
        world.finishStreams();
        store->finish();
    }
}

TEST_F(AudioEngineFeatureTest, AChosenSpeedIsNormalisedAndNotWrittenToTheSettings) {
    struct Row {
        double chosen;
        double stored;
    };
    // Finite speeds are limited to 0.5 through 2.0. Values that are not finite become 1.05 instead
    // of the nearer bound, so positive infinity does not give 2.0.
    const Row rows[] = {
        {std::numeric_limits<double>::quiet_NaN(), 1.05},
        {std::numeric_limits<double>::infinity(), 1.05},
        {-std::numeric_limits<double>::infinity(), 1.05},
        {5.0, 2.0},
        {2.0, 2.0},
        {0.2, 0.5},
        {0.5, 0.5},
        {-1.0, 0.5},
        {1.3, 1.3},
    };
    // Chosen to differ from every row, so a speed written back to the settings, or a fallback that
    // read them, would show.
    world.config->playSpeed = 1.2;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chosen);
        auto store = makeStore();
        store->send(F::view(V::PlaySpeedChanged{row.chosen}), [&](S& s) { s.currentPlaySpeed = row.stored; });
        EXPECT_EQ(world.takeCalls(), (Lines{fmt::format("engine.setPlaySpeed({})", row.stored),
                                            fmt::format("hud.setReadingPlaySpeed({})", row.stored)}));
        store->finish();
        EXPECT_EQ(world.config->playSpeed.get(), 1.2);
    }
}

// Checks the mapping as a plain function, without a store. Stop and cancel lead to the same
// action, and the speed commands differ just in the sign of the step.
TEST_F(AudioEngineFeatureTest, EveryReadingCommandMapsToItsAction) {
    const std::pair<HUDReadingCommand, F::Action> rows[] = {
        {HUDReadingCommand::pause, F::view(V::PauseTriggered{})},
        {HUDReadingCommand::resume, F::view(V::ResumeTriggered{})},
        {HUDReadingCommand::stop, F::view(V::StopTriggered{})},
        {HUDReadingCommand::cancel, F::view(V::StopTriggered{})},
        {HUDReadingCommand::speedUp, F::view(V::PlaySpeedStepTriggered{1})},
        {HUDReadingCommand::speedDown, F::view(V::PlaySpeedStepTriggered{-1})},
        {HUDReadingCommand::selectVoice("F2"), F::view(V::SpeakVoiceChanged{"F2"})},
    };
    for (const auto& [command, action] : rows) {
        EXPECT_EQ(F::action(command), action) << describe(command);
    }
}

TEST_F(AudioEngineFeatureTest, StopAndCancelFromTheHUDBothEndTheReading) {
    for (const HUDReadingCommand command : {HUDReadingCommand::stop, HUDReadingCommand::cancel}) {
        SCOPED_TRACE(describe(command));
        auto store = makeStore();
        store->send(F::internal(I::Task{}));
        store->send(F::view(V::SpeakTriggered{"Hi", "F3", std::nullopt, std::nullopt}), [](S& s) {
            s.speechGeneration = 1;
            s.currentSpeechText = "Hi";
            s.currentSpeechVoiceID = "F3";
        });
        world.takeCalls();
        world.commands->yield(command);
        store->receive(F::view(V::StopTriggered{}), [](S& s) {
            s.speechGeneration = 2;
            s.currentSpeechText.reset();
            s.currentSpeechVoiceID.reset();
        });
        EXPECT_EQ(world.takeCalls(),
                  (Lines{"engine.stop", "engine.stopTranscription", "hud.setReadingPaused(false)", "hud.hide"}));
        // The cancelled reading never reports its end.
        world.clock->advance(10s);
        world.finishStreams();
        store->finish();
    }
}

TEST_F(AudioEngineFeatureTest, PauseResumeAndToggleActOnlyOnAnActiveReading) {
    struct Row {
        const char* name;
        bool reading;
        bool paused;
        F::Action action;
        std::optional<F::Action> sent; // what a toggle sends on
        bool pausedAfter;
        Lines calls;
    };
    // A toggle looks at the paused flag alone, so without a reading it still sends a pause, which
    // the pause handler then drops. The last row shows that a refused resume leaves the flag as it
    // was.
    const Row rows[] = {
        {"toggle pauses", true, false, F::view(V::TogglePauseTriggered{}), F::view(V::PauseTriggered{}), true,
         {"engine.pausePlayback", "hud.setReadingPaused(true)"}},
        {"toggle resumes", true, true, F::view(V::TogglePauseTriggered{}), F::view(V::ResumeTriggered{}), false,
         {"engine.resumePlayback", "hud.setReadingPaused(false)"}},
        {"toggle without reading", false, false, F::view(V::TogglePauseTriggered{}), F::view(V::PauseTriggered{}),
         false, {}},
        {"pause while paused", true, true, F::view(V::PauseTriggered{}), std::nullopt, true, {}},
        {"resume while playing", true, false, F::view(V::ResumeTriggered{}), std::nullopt, false, {}},
        {"pause without reading", false, false, F::view(V::PauseTriggered{}), std::nullopt, false, {}},
        {"resume without reading", false, true, F::view(V::ResumeTriggered{}), std::nullopt, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        S initial;
        if (row.reading) initial.currentSpeechText = "Read me";
        initial.isPlaybackPaused = row.paused;
        auto store = makeStore(initial);
        const bool pausedAfter = row.pausedAfter;
        if (row.sent) {
            store->send(row.action);
            store->receive(*row.sent, [pausedAfter](S& s) { s.isPlaybackPaused = pausedAfter; });
        } else {
            store->send(row.action, [pausedAfter](S& s) { s.isPlaybackPaused = pausedAfter; });
        }
        store->finish();
        EXPECT_EQ(world.takeCalls(), row.calls);
    }
}

TEST_F(AudioEngineFeatureTest, AVoiceChangeIsTrimmedAndABlankOneDoesNothing) {
    struct Row {
        std::string given;
        std::optional<std::string> stored;
        std::string name;
    };
    // The second literal is split in two because a hex escape takes every hex digit that follows,
    // and F and 1 would both be swallowed. An unknown ID such as Z9 is still stored and sent to
    // the engine; the HUD then says Reading.
    const Row rows[] = {
        {"  M2\n", "M2", "Marcus"},
        {"\xC2\xA0" "F1\t", "F1", "Clara"},
        {"Z9", "Z9", "Reading"},
        {"  \n ", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        S initial;
        initial.currentSpeechText = "Read me";
        initial.currentSpeechVoiceID = "F5";
        auto store = makeStore(initial);
        if (row.stored) {
            store->send(F::view(V::SpeakVoiceChanged{row.given}), [&](S& s) { s.currentSpeechVoiceID = row.stored; });
            EXPECT_EQ(world.takeCalls(),
                      (Lines{"engine.setSpeakVoice(" + *row.stored + ")", "hud.setReadingVoiceName(" + row.name + ")"}));
        } else {
            // A blank ID leaves F5 in the state and reaches neither the engine nor the HUD.
            store->send(F::view(V::SpeakVoiceChanged{row.given}));
            EXPECT_EQ(world.takeCalls(), Lines{});
        }
        store->finish();
    }
}

TEST_F(AudioEngineFeatureTest, TheReadingNoticeNamesTheVoiceOrSaysReading) {
    struct Row {
        std::optional<std::string> voiceID;
        std::string configured;
        std::string name;
    };
    // The reading's own voice comes before the configured one, which is used only when the reading
    // has none. An unknown ID does not fall back: Q7 gives Reading, not Maya. Case is ignored, so
    // m3 finds Liam.
    const Row rows[] = {
        {"M2", "F4", "Marcus"},        {std::nullopt, "F4", "Maya"}, {"Q7", "F4", "Reading"},
        {std::nullopt, "zz", "Reading"}, {"m3", "F4", "Liam"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.voiceID.value_or("(none)") + " / " + row.configured);
        world.config->selectedVoiceID = row.configured;
        S initial;
        initial.currentSpeechText = "Read me";
        initial.currentSpeechVoiceID = row.voiceID;
        // Differs from the configured speed, so the notice is seen to use the speed of the current
        // reading.
        initial.currentPlaySpeed = 1.2;
        initial.isPlaybackPaused = true;
        auto store = makeStore(initial);
        store->send(F::internal(I::Task{}));
        // A paused reading stays paused when the engine reports speaking.
        world.status->yield(speaking);
        store->receive(F::internal(I::StatusChanged{speaking}), [](S& s) { s.status = speaking; });
        EXPECT_EQ(world.takeCalls(), (Lines{"hud.show(reading, " + row.name + ")",
                                            "hud.setReadingVoiceName(" + row.name + ")",
                                            "hud.setReadingPlaySpeed(1.2)"}));
        world.finishStreams();
        store->finish();
    }
}

TEST_F(AudioEngineFeatureTest, StopWithoutAReadingStillStopsTheEngineAndKeepsTheGeneration) {
    struct Row {
        const char* name;
        std::optional<std::string> speech;
        std::int64_t generationAfter;
    };
    // The generation marks readings, so it rises from 4 to 5 only when there is one to end. The
    // pause is cleared and the four calls are made in both rows.
    const Row rows[] = {{"no reading", std::nullopt, 4}, {"reading", "Read me", 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        S initial;
        initial.speechGeneration = 4;
        initial.currentSpeechText = row.speech;
        initial.currentSpeechVoiceID = row.speech ? std::optional<std::string>("M1") : std::nullopt;
        initial.isPlaybackPaused = true;
        auto store = makeStore(initial);
        const std::int64_t generation = row.generationAfter;
        store->send(F::view(V::StopTriggered{}), [generation](S& s) {
            s.speechGeneration = generation;
            s.currentSpeechText.reset();
            s.currentSpeechVoiceID.reset();
            s.isPlaybackPaused = false;
        });
        store->finish();
        EXPECT_EQ(world.takeCalls(),
                  (Lines{"engine.stop", "engine.stopTranscription", "hud.setReadingPaused(false)", "hud.hide"}));
    }
}

TEST_F(AudioEngineFeatureTest, ASpeakingFailureIsLoggedAndEndsNothing) {
    world.speakingError = "Voice file missing";
    auto store = makeStore();
    store->send(F::view(V::SpeakTriggered{"Hi", "F1", std::nullopt, std::nullopt}), [](S& s) {
        s.speechGeneration = 1;
        s.currentSpeechText = "Hi";
        s.currentSpeechVoiceID = "F1";
    });
    // No action is matched before this: the failed reading sends neither SpeechFinished nor
    // ReclaimHardware. The text, voice and generation set at the start therefore stay in the
    // state, and the error line is all that follows.
    store->finish();
    EXPECT_EQ(world.takeLogs(), (Lines{"DEBUG: AudioEngineFeature: Starting speech",
                                       "ERROR: AudioEngineFeature: Speech effect failed: Voice file missing"}));
}

} // namespace
} // namespace voxlet::app::test
