/*
 * Routes each session action to the step that handles it and supplies the services those steps
 * use. An action passes through the two child reducers first and the session's own reducer last,
 * which then picks a handler by the action's variant case. Handlers change the state at once and
 * return effects for the slow work, whose results come back as further actions.
 * `activePreviewVoiceID` is shared by several handlers: whichever one ends a preview clears it and
 * sends the stopped report, so later handlers find it empty and stay silent.
 */
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"

#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Scope.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"
#include "Voxlet/Logic/Session/AppSessionDependencies.hpp"
#include "Voxlet/Logic/Session/FeedbackService.hpp"

#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/TimingMarks.hpp"
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <utility>

namespace voxlet {

// Only a transcribed outcome prints its payload. With field items A and B and no modification time
// the result is "RetranscriptionOutcome.transcribed(A; B; audioModifiedAt: none)". The failed case
// leaves the switch and shares the final return, so a value outside the listed kinds also prints
// as failed.
std::string describeValue(const RetranscriptionOutcome& outcome) {
    switch (outcome.kind) {
    case RetranscriptionOutcome::transcribed: {
        app::FieldWriter out;
        out.field("text", outcome.text).field("metadata", outcome.metadata);
        std::string text = "RetranscriptionOutcome.transcribed(";
        for (const auto& item : out.items()) text += item + "; ";
        text += "audioModifiedAt: " +
                (outcome.audioModifiedAt ? app::describeInstant(*outcome.audioModifiedAt) : std::string("none")) + ")";
        return text;
    }
    case RetranscriptionOutcome::unavailable: return "RetranscriptionOutcome.unavailable";
    case RetranscriptionOutcome::busy: return "RetranscriptionOutcome.busy";
    case RetranscriptionOutcome::empty: return "RetranscriptionOutcome.empty";
    case RetranscriptionOutcome::failed: break;
    }
    return "RetranscriptionOutcome.failed";
}

} // namespace voxlet

namespace voxlet::app {

namespace {

using Session = AppSessionFeature;

// Builds the report only and does not touch the state; the callers here clear
// `activePreviewVoiceID` before they return it.
Effect<Session::Action> previewStoppedReport() {
    return Effect<Session::Action>::send(
        Session::delegate(Session::Delegate::PreviewPlaybackStateChanged{std::nullopt, false}));
}

} // namespace

// `distantPast` is the smallest value the clock type holds, a marker and not a real time, so it is
// printed by name instead of being formatted as a date.
std::string AppSessionFeature::describeTime(Date date) {
    return date == distantPast ? std::string("distantPast") : describeInstant(date);
}

// ---- Dependencies

std::shared_ptr<const AppSessionFeature::Dependencies> AppSessionFeature::Dependencies::resolve() {
    // Every service is looked up in one go and kept in a shared, constant object. Effects capture
    // the pointer, so the services they use stay fixed and alive after the reducer call that
    // started them has returned.
    return std::make_shared<const Dependencies>(Dependencies{
        .audioEngine = dependency<AudioEngineClient>(), .hud = dependency<HUDClient>(),
        .settings = dependency<SettingsClient>(), .databaseClient = dependency<DatabaseClient>(),
        .clipboard = dependency<ClipboardClient>(), .textExtractionClient = dependency<TextExtractionClient>(),
        .feedbackService = dependency<FeedbackServiceKey>(), .date = dependency<DateGeneratorKey>(),
        .uuid = dependency<UUIDGeneratorKey>(), .sessionFeedbackSound = dependency<SessionFeedbackSoundClient>(),
        .vlog = dependency<VLogClient>(), .traces = dependency<VTraceCollectorKey>()});
}

// The sound is awaited before the notice appears, and the switch to the main executor comes after
// that wait because the HUD call must run there. Both arguments are taken by value, so they live
// in the coroutine across the suspensions. The object itself is not copied: the caller has to keep
// it alive until the task ends, as the effects do through their shared pointer.
concurrency::Task<void> AppSessionFeature::Dependencies::refuse(HUDEvent notice,
                                                                std::optional<std::string> detail) const {
    co_await sessionFeedbackSound.playError();
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    hud.show(notice, std::move(detail));
}

// Keeps the same order as `refuse`, with its own sound and a fixed notice that has no detail.
concurrency::Task<void> AppSessionFeature::Dependencies::tellNoMicrophone() const {
    co_await sessionFeedbackSound.playNoMicrophone();
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    hud.show(HUDEvent::microphoneNotFound, std::nullopt);
}

// Engine and model are read from one snapshot, so the name cannot mix the engine of one moment
// with the model of another. `model` refers into that snapshot, which therefore has to outlive it.
std::string AppSessionFeature::Dependencies::engineDisplayName() const {
    const SettingsSnapshot now = settings.snapshot();
    const std::string& model = now.selectedWhisperModel;
    // The file lookup is passed in as a callback, so the model code asks about files through the
    // shared file system actor.
    const FileExistence exists = [](const std::filesystem::path& path) {
        return FileSystemActor::shared().fileExists(path);
    };
    const bool coreML = WhisperModel::neuralEncoderLoaded(model, settings.modelsDirectory(), exists);
    return now.selectedTranscriptionEngine.displayName(model, coreML);
}

void AppSessionFeature::Dependencies::showMicrophonePermissionAlert() const {
    // Unlike the other services used here, this one can be null. A missing service is reported as
    // an issue and the alert is skipped, so the call below never goes through a null pointer.
    if (feedbackService == nullptr) {
        reportIssue(unimplementedMessage("FeedbackService.showMicrophonePermissionAlert"));
        return;
    }
    feedbackService->showMicrophonePermissionAlert();
}

// ---- Composition

Reducer<AppSessionFeature::State, AppSessionFeature::Action> AppSessionFeature::body() {
    // The order of this list is the order of execution. When the audio-engine child handles a
    // stop, for instance, the session's reaction to that same action already reads the child's
    // updated state. The session object is created afresh for each action, which costs nothing
    // because it has no data members.
    return combine<State, Action>({
        scope<Action, AudioEngine>(&State::audioEngine),
        scope<Action, ModelManager>(&State::modelManager),
        [](State& state, const Action& action) { return AppSessionFeature{}.reduceSession(state, action); },
    });
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduce(State& state, const Action& action) const {
    // The reducer tree is built on the first call and reused afterwards. That works because what
    // changes between actions is kept in `state` and not in the reducers.
    static const Reducer<State, Action> whole = body();
    return whole(state, action);
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduceSession(State& state, const Action& action) const {
    if (const auto* child = std::get_if<AudioEngine>(&action)) return reduceAudioEngine(state, child->action());
    if (const auto* child = std::get_if<ModelManager>(&action)) return reduceModelManager(child->action());
    if (const auto* request = std::get_if<View>(&action)) return reduceView(state, request->action);
    if (const auto* step = std::get_if<Internal>(&action)) return reduceInternal(state, step->action);
    return Effect<Action>::none(); // delegate
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduceAudioEngine(State& state,
                                                                       const AudioEngineFeature::Action& action) const {
    if (const auto* delegate = std::get_if<AudioEngineFeature::Delegate>(&action)) {
        // The child's result is sent on as an internal action, without a trace context, so
        // delivery runs as a separate step. Any other delegate case falls through to the
        // end-of-preview handling below, so a new case needs its own branch before that point.
        if (const auto* result = std::get_if<AudioEngineFeature::Delegate::TranscriptionResult>(&delegate->action)) {
            return Effect<Action>::send(
                internal(Internal::HandleTranscriptionResult{result->text, result->metadata, std::nullopt}));
        }
        // speechFinished: the end of a preview, if one plays.
        if (!state.activePreviewVoiceID) return Effect<Action>::none();
        // Cleared before the report goes out, so a second end of speech finds no voice and reports
        // nothing.
        state.activePreviewVoiceID.reset();
        return previewStoppedReport();
    }
    if (const auto* request = std::get_if<AudioEngineFeature::View>(&action)) {
        if (!std::holds_alternative<AudioEngineFeature::View::StopTriggered>(request->action)) {
            return Effect<Action>::none();
        }
        // A pending selection capture is cancelled on every stop, whether or not a preview plays;
        // otherwise it could start a reading after the user had asked for silence. With a preview
        // active the stopped report is merged in, as neither effect has to wait for the other.
        Effect<Action> cancelCapture = Effect<Action>::cancel(CancelID::captureSelection);
        if (!state.activePreviewVoiceID) return cancelCapture;
        state.activePreviewVoiceID.reset();
        return Effect<Action>::merge(std::move(cancelCapture), previewStoppedReport());
    }
    return Effect<Action>::none();
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduceModelManager(
    const ModelManagerFeature::Action& action) const {
    const auto* step = std::get_if<ModelManagerFeature::Internal>(&action);
    if (step == nullptr) return Effect<Action>::none();
    const auto* changed = std::get_if<ModelManagerFeature::StatusChanged>(&step->action);
    // Only a status change to ready passes. The previous status is not compared, so a repeated
    // ready report starts the prewarm again.
    if (changed == nullptr || !changed->status.isReady()) return Effect<Action>::none();
    auto audioEngine = dependency<AudioEngineClient>();
    return Effect<Action>::run([audioEngine](Send<Action>) -> concurrency::Task<void> {
        audioEngine.prewarmTTS();
        // Makes the lambda a coroutine. The body awaits nothing, and without this statement it
        // would be a plain function that returns no task.
        co_return;
    });
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduceView(State& state, const ViewAction& action) const {
    if (std::holds_alternative<View::ReadExplicitTextTriggered>(action) ||
        std::holds_alternative<View::ReadSelectionTriggered>(action)) {
        // The mark is set before the read handler decides anything, so it also counts presses
        // which that handler turns away.
        TimingMarks::mark("session.readTriggered");
        return reduceReadProcessViewAction(state, action);
    }
    if (const auto* listen = std::get_if<View::ListenTriggered>(&action)) {
        return reduceListenProcessViewAction(state, listen->context);
    }
    if (const auto* record = std::get_if<View::RecomputeHistoryRecordTriggered>(&action)) {
        return reduceRecompute(state, record->source, RetranscriptionTarget::historyRecord(record->id));
    }
    // Reached for `RecomputeLastTranscriptionTriggered`, the one case left. A case added to the
    // variant has to be tested above, or it would start a new transcription of the latest capture.
    return reduceRecompute(state, RetranscriptionSource::latest(), RetranscriptionTarget::latestCapture());
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduceInternal(State& state,
                                                                    const InternalAction& action) const {
    if (const auto* capture = std::get_if<Internal::CaptureSelection>(&action)) {
        return reduceCaptureSelection(capture->context);
    }
    if (const auto* speak = std::get_if<Internal::SpeakText>(&action)) return reduceSpeakText(state, *speak);
    if (const auto* preview = std::get_if<Internal::PreviewSpeakRequested>(&action)) {
        return reducePreviewSpeakRequested(state, *preview);
    }
    if (const auto* result = std::get_if<Internal::HandleTranscriptionResult>(&action)) {
        // This action always means a Listen delivery. A repeated transcription does not pass here:
        // its finish step calls the same handler directly with a delivery of its own.
        return reduceHandleTranscriptionResult(result->text, result->metadata, result->context,
                                               TranscriptionDelivery::listen());
    }
    if (const auto* finished = std::get_if<Internal::RetranscriptionFinished>(&action)) {
        return reduceRetranscriptionFinished(finished->outcome, finished->source, finished->target);
    }
    // The remaining case is `PreviewStopRequested`; as in `reduceView`, a new case has to be
    // handled before this line.
    return reducePreviewStopRequested(state);
}

// A reading replaces a running preview. If a voice was being previewed, it is cleared and the
// stopped report is sent first, with the speak request after it; concatenation rather than merging
// fixes that order. When the new speech ends, the voice is already empty, so its end is not
// mistaken for the end of a preview.
Effect<AppSessionFeature::Action> AppSessionFeature::reduceSpeakText(State& state,
                                                                     const Internal::SpeakText& action) const {
    // No voice: the audio-engine child speaks with the configured one.
    Effect<Action> speak = Effect<Action>::send(audioEngine(AudioEngineFeature::view(
        AudioEngineFeature::View::SpeakTriggered{action.text, std::nullopt, action.language, action.context})));
    if (!state.activePreviewVoiceID) return speak;
    state.activePreviewVoiceID.reset();
    return Effect<Action>::concatenate(previewStoppedReport(), std::move(speak));
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(AppSessionFeature::State)
VOXLET_VALUE_DEFINITION(AppSessionFeature::View::ReadExplicitTextTriggered)
VOXLET_VALUE_DEFINITION(AppSessionFeature::View::RecomputeHistoryRecordTriggered)
VOXLET_VALUE_DEFINITION(AppSessionFeature::View::ReadSelectionTriggered)
VOXLET_VALUE_DEFINITION(AppSessionFeature::View::ListenTriggered)
VOXLET_VALUE_DEFINITION(AppSessionFeature::View)
VOXLET_VALUE_DEFINITION(AppSessionFeature::Internal::CaptureSelection)
VOXLET_VALUE_DEFINITION(AppSessionFeature::Internal::SpeakText)
VOXLET_VALUE_DEFINITION(AppSessionFeature::Internal::PreviewSpeakRequested)
VOXLET_VALUE_DEFINITION(AppSessionFeature::Internal::HandleTranscriptionResult)
VOXLET_VALUE_DEFINITION(AppSessionFeature::Internal::RetranscriptionFinished)
VOXLET_VALUE_DEFINITION(AppSessionFeature::Internal)
VOXLET_VALUE_DEFINITION(AppSessionFeature::Delegate::PreviewPlaybackStateChanged)
VOXLET_VALUE_DEFINITION(AppSessionFeature::Delegate)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(AppSessionFeature)

} // namespace voxlet::app
