#include "Voxlet/Logic/Session/AppSessionFeature.hpp"

#include "Voxlet/Logic/Session/AppSessionDependencies.hpp"
#include "Voxlet/Logic/Session/SessionRequestChecks.hpp"

#include "VoxletCore/Text/LanguageDetector.hpp"
#include "VoxletCore/Models/VoiceCatalog.hpp"
#include "VoxletCore/Synthesis/SpeakLanguageDecision.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include <utility>

namespace voxlet::app {

namespace {

using Session = AppSessionFeature;
using Effect_ = Effect<Session::Action>;
using Deps = std::shared_ptr<const Session::Dependencies>;

// Language detection looks at this many characters (grapheme clusters) from
// the start of the text.
constexpr int detectionSampleLength = 2000;

std::string detectionSample(const std::string& text) {
    const QString whole = QString::fromStdString(text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
    int count = 0;
    qsizetype end = 0;
    while (count < detectionSampleLength) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) return text;
        end = next;
        ++count;
    }
    return whole.left(end).toStdString();
}

Effect_ refusal(Deps deps, HUDEvent notice) {
    return Effect_::run([deps, notice](Send<Session::Action>) -> concurrency::Task<void> {
        co_await deps->refuse(notice, std::nullopt);
    });
}

Session::Action stopReading() {
    return Session::audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::StopTriggered{}));
}

} // namespace

concurrency::Task<bool> languageGateThenSpeak(Deps deps, std::string text, std::optional<VTraceContext> context,
                                              Send<Session::Action> send, bool announceReading) {
    if (text.size() > SessionRequestChecks::maximumReadingBytes) {
        // Refused before its language, its chunks or its audio cost anything.
        std::string().swap(text);
        co_await deps->refuse(HUDEvent::error, std::string(SessionRequestChecks::readingTooLong));
        co_return false;
    }
    const std::string sample = detectionSample(text);
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    const std::string preference = deps->settings.snapshot().selectedTTSLanguage;

    // A task of its own: cancelling the gate does not stop the detection, it
    // only drops its answer.
    auto detection = concurrency::spawn(concurrency::backgroundExecutor(),
                                        [sample]() -> concurrency::Task<LanguageDetectionResult> {
                                            co_return LanguageDetector::detectLanguage(sample);
                                        });
    const LanguageDetectionResult detected = co_await detection.value();
    if (concurrency::isCancelled()) co_return false;

    const auto decision = TTSLanguagePolicy::resolveSpeakLanguage(detected, preference);
    if (decision.kind() == TTSLanguagePolicy::SpeakLanguageDecision::Kind::unsupported) {
        co_await deps->refuse(HUDEvent::languageNotSupported, decision.value());
        co_return false;
    }

    if (announceReading) {
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        const SettingsSnapshot settings = deps->settings.snapshot();
        const std::string& voiceID = settings.selectedVoiceID;
        const double speed = settings.playSpeed;
        const std::string name = VoiceCatalog::hudName(voiceID);
        deps->hud.show(HUDEvent::reading, name);
        deps->hud.setReadingVoiceName(name);
        deps->hud.setReadingPlaySpeed(speed);
    }
    if (concurrency::isCancelled()) co_return false;

    send(Session::internal(Session::Internal::SpeakText{std::move(text), decision.value(), std::move(context)}));
    co_return true;
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduceReadProcessViewAction(State& state,
                                                                                 const ViewAction& action) const {
    auto deps = Dependencies::resolve();
    if (const auto* given = std::get_if<View::ReadExplicitTextTriggered>(&action)) {
        // Too long a text is refused at once: neither copied into an effect
        // nor looked at character by character.
        if (given->text.size() > SessionRequestChecks::maximumReadingBytes) {
            return Effect<Action>::run([deps](Send<Action>) -> concurrency::Task<void> {
                co_await deps->refuse(HUDEvent::error, std::string(SessionRequestChecks::readingTooLong));
            });
        }
        // No guard, no toggle: a given text is gated and read, even while
        // another reading is current.
        if (const auto refused = SessionRequestChecks::explicitReadRefusal(state.modelManager.status,
                                                                           state.audioEngine.status)) {
            return refusal(deps, refused->notice);
        }
        Effect<Action> gate =
            Effect<Action>::run([deps, text = given->text](Send<Action> send) -> concurrency::Task<void> {
                co_await languageGateThenSpeak(deps, text, std::nullopt, send, true);
            }).cancellable(CancelID::captureSelection, /*cancelInFlight=*/true);
        return Effect<Action>::concatenate(Effect<Action>::cancel(CancelID::captureSelection), std::move(gate));
    }
    const auto* press = std::get_if<View::ReadSelectionTriggered>(&action);
    if (press == nullptr) return Effect<Action>::none();

    const auto now = deps->date();
    const auto decision =
        SessionRequestChecks::decideReadSelection(state.modelManager.status, state.audioEngine.status,
                                                  state.audioEngine.currentSpeechText.has_value(), now,
                                                  state.lastReadCommandTime);
    if (decision.movesLastReadTime()) state.lastReadCommandTime = now;
    using Kind = SessionRequestChecks::ReadSelectionDecision::Kind;
    switch (decision.kind) {
    case Kind::drop: return Effect<Action>::none();
    case Kind::refuse: return refusal(deps, decision.refusal->notice);
    case Kind::stop:
        // Read toggles: the press stops the current reading (or preview).
        return Effect<Action>::run([deps](Send<Action> send) -> concurrency::Task<void> {
            deps->hud.show(HUDEvent::readingStopped, std::nullopt);
            if (!concurrency::isCancelled()) send(stopReading());
            co_return;
        });
    case Kind::capture: break;
    }
    return Effect<Action>::send(internal(Internal::CaptureSelection{press->context}));
}

Effect<AppSessionFeature::Action> AppSessionFeature::reduceCaptureSelection(std::optional<VTraceContext> context) {
    auto deps = Dependencies::resolve();
    return Effect<Action>::run([deps, context = std::move(context)](Send<Action> send) -> concurrency::Task<void> {
               const std::string traceID = context ? context->traceID : deps->uuid().uuidString();
               const VTraceContext trace{traceID};
               SessionSpan span(deps->traces, co_await deps->traces->startSpan("capture.selection", trace));
               span.span().setMetadata("source", "selection");
               const VTraceSpan tagged = span.span();
               co_await deps->traces->updateSpan(tagged);

               co_await concurrency::switchTo(concurrency::MainActor::executor());
               if (!deps->textExtractionClient.isAccessibilityTrusted()) {
                   // Only the system's prompt: no sound, no notice.
                   deps->textExtractionClient.requestAccessibilityPermission();
                   co_await span.end(VTraceSpan::SpanStatus::error);
                   co_return;
               }

               // Throws only when cancelled; the span is then closed with an
               // error on the way out.
               const std::optional<std::string> text = co_await deps->textExtractionClient.extractSelectedText(trace);
               concurrency::checkCancellation();

               if (!text || text->empty()) {
                   // Why the copy fallback was not used, when it was not.
                   co_await deps->refuse(HUDEvent::extractionFailed, deps->textExtractionClient.takeCaptureNotice());
                   co_await span.end(VTraceSpan::SpanStatus::error);
                   co_return;
               }
               const bool spoken = co_await languageGateThenSpeak(deps, *text, trace, send, true);
               co_await span.end(spoken ? VTraceSpan::SpanStatus::success : VTraceSpan::SpanStatus::error);
           })
        .cancellable(CancelID::captureSelection, /*cancelInFlight=*/true);
}

Effect<AppSessionFeature::Action> AppSessionFeature::reducePreviewSpeakRequested(
    State& state, const Internal::PreviewSpeakRequested& action) const {
    const auto status = state.audioEngine.status.kind();
    if (status == AudioEngineState::recording || status == AudioEngineState::transcribing) {
        return refusal(Dependencies::resolve(), HUDEvent::alreadyRecording);
    }
    // Not gated by readiness or language, and announced by no notice.
    state.activePreviewVoiceID = action.voiceID;
    return Effect<Action>::concatenate(
        Effect<Action>::cancel(CancelID::captureSelection),
        Effect<Action>::merge(
            Effect<Action>::send(audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::SpeakTriggered{
                action.text, action.voiceID, std::nullopt, std::nullopt}))),
            Effect<Action>::send(delegate(Delegate::PreviewPlaybackStateChanged{action.voiceID, true}))));
}

Effect<AppSessionFeature::Action> AppSessionFeature::reducePreviewStopRequested(State& state) const {
    if (!state.activePreviewVoiceID) return Effect<Action>::none();
    state.activePreviewVoiceID.reset();
    return Effect<Action>::merge(Effect<Action>::send(stopReading()),
                                 Effect<Action>::send(delegate(Delegate::PreviewPlaybackStateChanged{std::nullopt, false})));
}

} // namespace voxlet::app
