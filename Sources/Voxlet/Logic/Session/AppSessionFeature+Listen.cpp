#include "Voxlet/Logic/Session/AppSessionFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Session/AppSessionDependencies.hpp"
#include "Voxlet/Logic/Session/HistoryWrite.hpp"
#include "Voxlet/Logic/Session/SessionRequestChecks.hpp"

#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <utility>

namespace voxlet::app {

namespace {

using Session = AppSessionFeature;
using Effect_ = Effect<Session::Action>;
using Deps = std::shared_ptr<const Session::Dependencies>;

Session::Action startRecording(std::optional<VTraceContext> context) {
    return Session::audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::StartRecordingTriggered{context}));
}

Session::Action stopRecording() {
    return Session::audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::StopRecordingTriggered{}));
}

// A microphone that cannot be had because there is no sound server at all is
// no refused permission: the notice says so, and no permission guidance
// follows. True when it refused.
concurrency::Task<bool> refuseWithoutSoundServer(Deps deps) {
    const bool available = co_await deps->audioEngine.soundServerAvailable();
    if (!available) co_await deps->refuse(HUDEvent::error, std::string(soundServerUnavailableMessage));
    co_return !available;
}

// The microphone is asked first; only an authorised (or just granted) one
// records, in the press's trace. Only monitors of outputs are no microphone
// (they would record what the computer plays).
Effect_ startEffect(Deps deps, std::optional<VTraceContext> context) {
    return Effect_::run([deps, context](Send<Session::Action> send) -> concurrency::Task<void> {
        const MicrophonePermissionStatus status = co_await deps->audioEngine.microphonePermissionStatus();
        switch (status) {
        case MicrophonePermissionStatus::authorized:
            if (!concurrency::isCancelled()) send(startRecording(context));
            co_return;
        case MicrophonePermissionStatus::notDetermined: {
            const bool granted = co_await deps->audioEngine.requestMicrophonePermission();
            if (granted) {
                if (!concurrency::isCancelled()) send(startRecording(context));
                co_return;
            }
            const bool refused = co_await refuseWithoutSoundServer(deps);
            if (!refused) co_await deps->refuse(HUDEvent::microphoneDenied, std::nullopt);
            co_return;
        }
        case MicrophonePermissionStatus::noMicrophone:
            // Nothing was refused and nothing is to allow: the notice names
            // the missing device, and no guidance to a permission follows.
            co_await deps->tellNoMicrophone();
            co_return;
        case MicrophonePermissionStatus::denied:
        case MicrophonePermissionStatus::restricted: break;
        }
        const bool refused = co_await refuseWithoutSoundServer(deps);
        if (refused) co_return;
        co_await deps->refuse(HUDEvent::microphoneDenied, std::nullopt);
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        deps->showMicrophonePermissionAlert();
    });
}

// A delivery for the front application (a fresh dictation or the latest
// capture again) may be pasted and spoken back; a history record's is only
// copied.
bool targetsFrontApplication(const TranscriptionDelivery& delivery) {
    return delivery.isListen() || delivery.asRecomputeLatest() != nullptr;
}

} // namespace

Effect<AppSessionFeature::Action> AppSessionFeature::reduceListenProcessViewAction(
    State& state, std::optional<VTraceContext> context) const {
    auto deps = Dependencies::resolve();
    const auto now = deps->date();
    const auto decision = SessionRequestChecks::decideListen(state.modelManager.status, state.audioEngine.status,
                                                             state.audioEngine.currentSpeechText.has_value(), now,
                                                             state.lastListenCommandTime, state.lastListenStopTime);
    using Kind = SessionRequestChecks::ListenDecision::Kind;
    switch (decision.kind) {
    case Kind::refuse: {
        const auto refusal = *decision.refusal;
        return Effect<Action>::run([deps, refusal](Send<Action>) -> concurrency::Task<void> {
            std::optional<std::string> detail;
            if (refusal.withEngineName) detail = deps->engineDisplayName();
            co_await deps->refuse(refusal.notice, std::move(detail));
        });
    }
    case Kind::stop:
        // The second press: no sound, never dropped (but its repeats are,
        // while the stop is under way).
        state.lastListenStopTime = now;
        return Effect<Action>::run([deps](Send<Action> send) -> concurrency::Task<void> {
            deps->hud.show(HUDEvent::transcribing, deps->engineDisplayName());
            if (!concurrency::isCancelled()) send(stopRecording());
            co_return;
        });
    case Kind::drop: return Effect<Action>::none();
    case Kind::start: break;
    }
    state.lastListenCommandTime = now;
    return Effect<Action>::concatenate(Effect<Action>::cancel(CancelID::captureSelection),
                                       startEffect(deps, std::move(context)));
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduceHandleTranscriptionResult(
    std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata,
    std::optional<VTraceContext> context, TranscriptionDelivery delivery) {
    auto deps = Dependencies::resolve();
    return Effect<Action>::run([deps, text = std::move(text), metadata = std::move(metadata),
                                context = std::move(context),
                                delivery = std::move(delivery)](Send<Action> send) -> concurrency::Task<void> {
        // The transcript reaches the session without the engine's trace, so
        // its delivery is a trace of its own unless the caller gave one.
        const std::string traceID = context ? context->traceID : deps->uuid().uuidString();
        const VTraceContext trace{traceID};
        SessionSpan span(deps->traces, co_await deps->traces->startSpan("process.transcription", trace));

        const bool emptyText = !text || text->empty();
        const std::string cleaned = emptyText ? std::string() : TextNormalizer::cleanTranscription(*text);
        if (cleaned.empty()) {
            co_await deps->refuse(HUDEvent::transcriptionEmpty, std::nullopt);
            co_await span.end(VTraceSpan::SpanStatus::error);
            co_return;
        }

        if (const auto* record = delivery.asRecomputeHistoryRecord(); record != nullptr && record->matchLatestCapture) {
            const bool matches =
                co_await historyRecordMatchesLatestCapture(record->id, record->audioModifiedAt, deps->databaseClient);
            if (!matches) {
                const std::string message = SessionRequestChecks::recordingNoLongerAvailable;
                co_await deps->refuse(HUDEvent::error, message);
                co_await span.end(VTraceSpan::SpanStatus::error);
                co_return;
            }
        }

        co_await deps->clipboard.copyText(cleaned);

        const bool front = targetsFrontApplication(delivery);
        bool pasted = false;
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        if (SessionRequestChecks::deliveryPlan(front, deps->settings.snapshot().insertTranscriptIntoActiveField, false)
                .attemptsPaste) {
            // Throws only when cancelled: then nothing further happens, and
            // the span is closed with an error on the way out.
            pasted = co_await deps->clipboard.pasteIntoActiveField();
        }

        co_await writeDeliveredTranscription(*text, cleaned, metadata, delivery, deps->databaseClient, deps->settings,
                                             deps->date, deps->uuid, deps->vlog);

        co_await concurrency::switchTo(concurrency::MainActor::executor());
        const bool repeatBack = deps->settings.snapshot().repeatBackToMe;
        if (SessionRequestChecks::deliveryPlan(front, false, repeatBack).repeatsBack) {
            const bool spoken = co_await languageGateThenSpeak(deps, cleaned, trace, send, true);
            co_await span.end(spoken ? VTraceSpan::SpanStatus::success : VTraceSpan::SpanStatus::error);
            co_return;
        }

        deps->hud.show(SessionRequestChecks::deliveryNotice(pasted), std::nullopt);
        co_await deps->sessionFeedbackSound.playSuccess();
        co_await span.end(VTraceSpan::SpanStatus::success);
    });
}

} // namespace voxlet::app
