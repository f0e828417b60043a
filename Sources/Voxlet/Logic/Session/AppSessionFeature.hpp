#pragma once

#include "Voxlet/Logic/AudioControl/AudioEngineFeature.hpp"
#include "Voxlet/Logic/AudioControl/CoreDescriptions.hpp"
#include "Voxlet/Logic/Composable/ChildAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Models/ModelManagerFeature.hpp"
#include "Voxlet/Logic/Session/RetranscriptionTarget.hpp"
#include "Voxlet/Logic/Session/TranscriptionDelivery.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"

#include "Concurrency/Task.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace voxlet {
// How the recognition's retranscription values print in the session's dumps.
std::string describeValue(const RetranscriptionOutcome& outcome);
} // namespace voxlet

namespace voxlet::app {

// The program's two journeys and their companions: Listen (dictation, with
// the transcript copied, pasted, stored and maybe spoken back), Read (the
// selection or a given text read aloud, behind a language gate), the voice
// preview of the voices page, and transcribing a recording again. Holds the
// audio-engine feature (recording, transcription, speaking) and the model
// status mirror as children.
//
// Dependencies: AudioEngineClient, HUDClient, SettingsClient, DatabaseClient,
// ClipboardClient, TextExtractionClient, FeedbackServiceKey,
// DateGeneratorKey, UUIDGeneratorKey, SessionFeedbackSoundClient, VLogClient,
// VTraceCollectorKey.
struct AppSessionFeature {
    using Date = std::chrono::system_clock::time_point;
    // Before any press.
    static constexpr Date distantPast = Date::min();

    struct State {
        AudioEngineFeature::State audioEngine;
        ModelManagerFeature::State modelManager;
        // The last Read press that passed the repeat guard.
        Date lastReadCommandTime = distantPast;
        // The last accepted Listen start.
        Date lastListenCommandTime = distantPast;
        // The last accepted Listen stop.
        Date lastListenStopTime = distantPast;
        // The voice whose preview plays; none when no preview plays.
        std::optional<std::string> activePreviewVoiceID;

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            constexpr auto time = &AppSessionFeature::describeTime;
            return std::make_tuple(field<&State::audioEngine>("audioEngine"), field<&State::modelManager>("modelManager"),
                                   field<&State::lastReadCommandTime>("lastReadCommandTime").printedAs(time),
                                   field<&State::lastListenCommandTime>("lastListenCommandTime").printedAs(time),
                                   field<&State::lastListenStopTime>("lastListenStopTime").printedAs(time),
                                   field<&State::activePreviewVoiceID>("activePreviewVoiceID"));
        }
    };

    // Requests from outside the session.
    struct View {
        // Services menu, the shortcut intent.
        struct ReadExplicitTextTriggered {
            std::string text;
            VOXLET_VALUE(ReadExplicitTextTriggered);
            static constexpr auto fields() { return std::make_tuple(field<&ReadExplicitTextTriggered::text>("text")); }
        };
        // The history page's row action.
        struct RecomputeHistoryRecordTriggered {
            RetranscriptionSource source;
            UUID id;
            VOXLET_VALUE(RecomputeHistoryRecordTriggered);
            static constexpr auto fields() {
                return std::make_tuple(field<&RecomputeHistoryRecordTriggered::source>("source"),
                                       field<&RecomputeHistoryRecordTriggered::id>("id"));
            }
        };
        // The Read hot key; `context`, the trace its press started (none
        // from the menu), which the selection's capture joins.
        struct ReadSelectionTriggered {
            std::optional<VTraceContext> context;
            VOXLET_VALUE(ReadSelectionTriggered);
            static constexpr auto fields() {
                return std::make_tuple(field<&ReadSelectionTriggered::context>("context"));
            }
        };
        // The Listen hot key; `context` as for Read, handed to the recording.
        struct ListenTriggered {
            std::optional<VTraceContext> context;
            VOXLET_VALUE(ListenTriggered);
            static constexpr auto fields() { return std::make_tuple(field<&ListenTriggered::context>("context")); }
        };
        // The menu's "Transcribe Again".
        struct RecomputeLastTranscriptionTriggered {
            bool operator==(const RecomputeLastTranscriptionTriggered&) const = default;
        };
        using Action = std::variant<ReadExplicitTextTriggered, RecomputeHistoryRecordTriggered, ReadSelectionTriggered,
                                    ListenTriggered, RecomputeLastTranscriptionTriggered>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    // Steps the session sends itself (the voices page's preview requests are
    // routed here by the root).
    struct Internal {
        struct CaptureSelection {
            std::optional<VTraceContext> context;
            VOXLET_VALUE(CaptureSelection);
            static constexpr auto fields() { return std::make_tuple(field<&CaptureSelection::context>("context")); }
        };
        // A text that passed the language gate, for the audio-engine child.
        struct SpeakText {
            std::string text;
            std::optional<std::string> language;
            std::optional<VTraceContext> context;
            VOXLET_VALUE(SpeakText);
            static constexpr auto fields() {
                return std::make_tuple(field<&SpeakText::text>("text"),
                                       field<&SpeakText::language>("language"),
                                       field<&SpeakText::context>("context"));
            }
        };
        struct PreviewSpeakRequested {
            std::string text;
            std::string voiceID;
            VOXLET_VALUE(PreviewSpeakRequested);
            static constexpr auto fields() {
                return std::make_tuple(field<&PreviewSpeakRequested::text>("text"),
                                       field<&PreviewSpeakRequested::voiceID>("voiceID"));
            }
        };
        struct HandleTranscriptionResult {
            std::optional<std::string> text;
            std::optional<TranscriptionMetadata> metadata;
            std::optional<VTraceContext> context;
            VOXLET_VALUE(HandleTranscriptionResult);
            static constexpr auto fields() {
                return std::make_tuple(field<&HandleTranscriptionResult::text>("text"),
                                       field<&HandleTranscriptionResult::metadata>("metadata"),
                                       field<&HandleTranscriptionResult::context>("context"));
            }
        };
        struct RetranscriptionFinished {
            RetranscriptionOutcome outcome;
            RetranscriptionSource source;
            RetranscriptionTarget target;
            VOXLET_VALUE(RetranscriptionFinished);
            static constexpr auto fields() {
                return std::make_tuple(field<&RetranscriptionFinished::outcome>("outcome"),
                                       field<&RetranscriptionFinished::source>("source"),
                                       field<&RetranscriptionFinished::target>("target"));
            }
        };
        struct PreviewStopRequested {
            bool operator==(const PreviewStopRequested&) const = default;
        };
        using Action = std::variant<CaptureSelection, SpeakText, PreviewSpeakRequested, HandleTranscriptionResult,
                                    RetranscriptionFinished, PreviewStopRequested>;

        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    // What the session reports upward (the root hands it to the voices page).
    struct Delegate {
        struct PreviewPlaybackStateChanged {
            std::optional<std::string> previewVoiceID;
            bool isPreviewPlaying = false;
            VOXLET_VALUE(PreviewPlaybackStateChanged);
            static constexpr auto fields() {
                return std::make_tuple(field<&PreviewPlaybackStateChanged::previewVoiceID>("previewVoiceID"),
                                       field<&PreviewPlaybackStateChanged::isPreviewPlaying>("isPreviewPlaying"));
            }
        };
        using Action = std::variant<PreviewPlaybackStateChanged>;

        Action action;
        VOXLET_VALUE(Delegate);
        static constexpr auto fields() { return std::make_tuple(field<&Delegate::action>("action")); }
    };

    // The children's actions.
    struct AudioEngine : ChildAction<AudioEngineFeature> {};
    struct ModelManager : ChildAction<ModelManagerFeature> {};

    using ViewAction = View::Action;
    using InternalAction = Internal::Action;
    using DelegateAction = Delegate::Action;
    using Action = std::variant<AudioEngine, ModelManager, View, Internal, Delegate>;

    static Action audioEngine(AudioEngineFeature::Action action) { return Action(AudioEngine{std::move(action)}); }
    static Action modelManager(ModelManagerFeature::Action action) { return Action(ModelManager{std::move(action)}); }

    // A command time as the dumps show it: "distantPast" before any press.
    static std::string describeTime(Date date);
    static Action view(ViewAction action) { return Action(View{std::move(action)}); }
    static Action internal(InternalAction action) { return Action(Internal{std::move(action)}); }
    static Action delegate(DelegateAction action) { return Action(Delegate{std::move(action)}); }

    // Every effect that prepares or starts a reading from outside the audio
    // engine (selection capture, the gate of a given text). Cancelled when
    // Listen starts, when a preview starts and on every stop of the child.
    enum class CancelID { captureSelection };

    // The whole feature: the audio-engine child, the model status child, then
    // the session's own reaction (which sees what the children changed).
    Effect<Action> reduce(State& state, const Action& action) const;
    static Reducer<State, Action> body();

    // The session's own part, after the children.
    Effect<Action> reduceSession(State& state, const Action& action) const;

    struct Dependencies;

private:
    Effect<Action> reduceAudioEngine(State& state, const AudioEngineFeature::Action& action) const;
    Effect<Action> reduceModelManager(const ModelManagerFeature::Action& action) const;
    Effect<Action> reduceView(State& state, const ViewAction& action) const;
    Effect<Action> reduceInternal(State& state, const InternalAction& action) const;
    Effect<Action> reduceSpeakText(State& state, const Internal::SpeakText& action) const;

    // Listen and transcript delivery.
    Effect<Action> reduceListenProcessViewAction(State& state, std::optional<VTraceContext> context) const;
    static Effect<Action> reduceHandleTranscriptionResult(std::optional<std::string> text,
                                                          std::optional<TranscriptionMetadata> metadata,
                                                          std::optional<VTraceContext> context,
                                                          TranscriptionDelivery delivery);

    // Read and the voice preview.
    Effect<Action> reduceReadProcessViewAction(State& state, const ViewAction& action) const;
    static Effect<Action> reduceCaptureSelection(std::optional<VTraceContext> context);
    Effect<Action> reducePreviewSpeakRequested(State& state, const Internal::PreviewSpeakRequested& action) const;
    Effect<Action> reducePreviewStopRequested(State& state) const;

    // Transcribing again.
    static Effect<Action> reduceRecompute(const State& state, RetranscriptionSource source,
                                          RetranscriptionTarget target);
    static Effect<Action> reduceRetranscriptionFinished(const RetranscriptionOutcome& outcome,
                                                        const RetranscriptionSource& source,
                                                        const RetranscriptionTarget& target);
};

// The language gate of Read and of the Listen repeat-back: detects the
// language of the text's first 2000 characters, refuses a language the
// synthesiser does not speak (error sound, `languageNotSupported` with its
// name), announces the reading (with `announceReading`) and sends `speakText`
// with the whole text. True when it sent; false when it refused or the
// calling task was cancelled.
concurrency::Task<bool> languageGateThenSpeak(std::shared_ptr<const AppSessionFeature::Dependencies> dependencies,
                                              std::string text, std::optional<VTraceContext> context,
                                              Send<AppSessionFeature::Action> send, bool announceReading);

} // namespace voxlet::app
