#pragma once

#include "Voxlet/Logic/AudioControl/CoreDescriptions.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Dependencies/HUDReadingCommand.hpp"

#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace voxlet::app {

// Stands between the session and the core audio object: mirrors the engine's
// state, starts and stops recordings (with the recording time-out on the
// injected clock), runs the transcription and hands the transcript to the
// parent, drives the HUD while recording, transcribing and reading, runs the
// reading controls (pause, resume, speed, voice) and tears the audio hardware
// down one second after the engine fell idle.
//
// Dependencies: AudioEngineClient, ContinuousClockKey, SettingsClient, VLogClient,
// SessionFeedbackSoundClient, HUDClient, AudioDeviceClient.
struct AudioEngineFeature {
    struct State {
        // Mirror of the engine's published state; written only by
        // Internal::StatusChanged.
        AudioEngineState status;
        // The text of the reading in progress: a reading is active exactly
        // while it is present.
        std::optional<std::string> currentSpeechText;
        std::optional<std::string> currentSpeechVoiceID;
        // Identifies the current reading; ends of older readings are dropped.
        std::int64_t speechGeneration = 0;
        bool isPlaybackPaused = false;
        // Always within the speeds Constants::Audio::clampPlaySpeed keeps.
        double currentPlaySpeed = defaultPlaySpeed;

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::status>("status"),
                                   field<&State::currentSpeechText>("currentSpeechText"),
                                   field<&State::currentSpeechVoiceID>("currentSpeechVoiceID"),
                                   field<&State::speechGeneration>("speechGeneration"),
                                   field<&State::isPlaybackPaused>("isPlaybackPaused"),
                                   field<&State::currentPlaySpeed>("currentPlaySpeed"));
        }
    };

    // What views, the session, the menu and the media keys send.
    struct View {
        struct StartRecordingTriggered {
            std::optional<VTraceContext> context;
            VOXLET_VALUE(StartRecordingTriggered);
            static constexpr auto fields() {
                return std::make_tuple(field<&StartRecordingTriggered::context>("context"));
            }
        };
        struct StopRecordingTriggered {
            std::optional<VTraceContext> context;
            VOXLET_VALUE(StopRecordingTriggered);
            static constexpr auto fields() {
                return std::make_tuple(field<&StopRecordingTriggered::context>("context"));
            }
        };
        struct SpeakTriggered {
            std::string text;
            std::optional<std::string> voiceID;
            std::optional<std::string> language;
            std::optional<VTraceContext> context;
            VOXLET_VALUE(SpeakTriggered);
            static constexpr auto fields() {
                return std::make_tuple(field<&SpeakTriggered::text>("text"),
                                       field<&SpeakTriggered::voiceID>("voiceID"),
                                       field<&SpeakTriggered::language>("language"),
                                       field<&SpeakTriggered::context>("context"));
            }
        };
        struct StopTriggered {
            bool operator==(const StopTriggered&) const = default;
        };
        struct PauseTriggered {
            bool operator==(const PauseTriggered&) const = default;
        };
        struct ResumeTriggered {
            bool operator==(const ResumeTriggered&) const = default;
        };
        struct TogglePauseTriggered {
            bool operator==(const TogglePauseTriggered&) const = default;
        };
        struct PlaySpeedChanged {
            double speed = defaultPlaySpeed;
            VOXLET_VALUE(PlaySpeedChanged);
            static constexpr auto fields() { return std::make_tuple(field<&PlaySpeedChanged::speed>("speed")); }
        };
        // A number of speed steps, positive or negative.
        struct PlaySpeedStepTriggered {
            int steps = 0;
            VOXLET_VALUE(PlaySpeedStepTriggered);
            static constexpr auto fields() { return std::make_tuple(field<&PlaySpeedStepTriggered::steps>("steps")); }
        };
        struct SpeakVoiceChanged {
            std::string voiceID;
            VOXLET_VALUE(SpeakVoiceChanged);
            static constexpr auto fields() { return std::make_tuple(field<&SpeakVoiceChanged::voiceID>("voiceID")); }
        };
        using Action = std::variant<StartRecordingTriggered, StopRecordingTriggered, SpeakTriggered, StopTriggered,
                                    PauseTriggered, ResumeTriggered, TogglePauseTriggered, PlaySpeedChanged,
                                    PlaySpeedStepTriggered, SpeakVoiceChanged>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    // What the parent learns; the reducer itself answers these with nothing.
    struct Delegate {
        // The transcript and its metadata exactly as the engine's
        // stop-and-transcribe returned them.
        struct TranscriptionResult {
            std::optional<std::string> text;
            std::optional<TranscriptionMetadata> metadata;
            VOXLET_VALUE(TranscriptionResult);
            static constexpr auto fields() {
                return std::make_tuple(field<&TranscriptionResult::text>("text"),
                                       field<&TranscriptionResult::metadata>("metadata"));
            }
        };
        // The reading the parent started has ended normally.
        struct SpeechFinished {
            bool operator==(const SpeechFinished&) const = default;
        };
        using Action = std::variant<TranscriptionResult, SpeechFinished>;

        Action action;
        VOXLET_VALUE(Delegate);
        static constexpr auto fields() { return std::make_tuple(field<&Delegate::action>("action")); }
    };

    // Sent by the reducer's own effects; from outside only Task (once, at
    // start-up).
    struct Internal {
        struct Task {
            bool operator==(const Task&) const = default;
        };
        struct StatusChanged {
            AudioEngineState status;
            VOXLET_VALUE(StatusChanged);
            static constexpr auto fields() { return std::make_tuple(field<&StatusChanged::status>("status")); }
        };
        struct StartRecording {
            std::optional<VTraceContext> context;
            VOXLET_VALUE(StartRecording);
            static constexpr auto fields() { return std::make_tuple(field<&StartRecording::context>("context")); }
        };
        struct RecordingTimeoutTriggered {
            bool operator==(const RecordingTimeoutTriggered&) const = default;
        };
        struct RecordingHUDDeviceNameReady {
            std::string name;
            VOXLET_VALUE(RecordingHUDDeviceNameReady);
            static constexpr auto fields() {
                return std::make_tuple(field<&RecordingHUDDeviceNameReady::name>("name"));
            }
        };
        // The generation of the reading that ended.
        struct SpeechFinished {
            std::int64_t generation = 0;
            VOXLET_VALUE(SpeechFinished);
            static constexpr auto fields() { return std::make_tuple(field<&SpeechFinished::generation>("generation")); }
        };
        // A message for the user.
        struct Failure {
            std::string message;
            VOXLET_VALUE(Failure);
            static constexpr auto fields() { return std::make_tuple(field<&Failure::message>("message")); }
        };
        struct ReclaimHardware {
            bool operator==(const ReclaimHardware&) const = default;
        };
        struct TeardownFinished {
            bool operator==(const TeardownFinished&) const = default;
        };
        using Action = std::variant<Task, StatusChanged, StartRecording, RecordingTimeoutTriggered,
                                    RecordingHUDDeviceNameReady, SpeechFinished, Failure, ReclaimHardware,
                                    TeardownFinished>;

        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    using ViewAction = View::Action;
    using DelegateAction = Delegate::Action;
    using InternalAction = Internal::Action;
    using Action = std::variant<View, Delegate, Internal>;

    static Action view(ViewAction action) { return Action(View{std::move(action)}); }
    static Action delegate(DelegateAction action) { return Action(Delegate{std::move(action)}); }
    static Action internal(InternalAction action) { return Action(Internal{std::move(action)}); }

    // Every effect that carries one of these is started cancel-in-flight.
    enum class CancelID {
        statusSubscription,
        recordingStart,
        recordingHUD,
        recordingTimeout,
        recordingAudioLevels,
        hardwareReclamation,
        readingHUDCommands,
        transcription,
        speech,
    };

    // What a control of the HUD's reading overlay asks for: pause, resume,
    // stop (also the recording's and transcription's cancel), a speed step or
    // a voice.
    static Action action(const HUDReadingCommand& command);

    // A stored speed as Constants::Audio::clampPlaySpeed keeps it.
    static double normalizedPlaySpeed(double speed);
    // Constants::Defaults::playSpeed (kept out of this header: the constants
    // cannot follow a Qt header, and views include this one).
    static const double defaultPlaySpeed;
    // One speed step.
    static constexpr double playSpeedStep = 0.1;

    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
