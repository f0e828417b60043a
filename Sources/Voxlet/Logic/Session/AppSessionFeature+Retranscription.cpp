/*
 * Transcribes an existing recording again in two reducer steps. The first checks the model and
 * engine state, then either shows a refusal or starts an effect that awaits the engine and sends
 * `RetranscriptionFinished`; the second turns that outcome into a notice or a delivery. Source and
 * target travel inside the action, so the second step needs nothing from the session state, which
 * may change during the wait.
 */
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"

#include "Voxlet/Logic/Session/AppSessionDependencies.hpp"
#include "Voxlet/Logic/Session/SessionRequestChecks.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <exception>
#include <utility>

namespace voxlet::app {

Effect<AppSessionFeature::Action> AppSessionFeature::reduceRecompute(const State& state, RetranscriptionSource source,
                                                                     RetranscriptionTarget target) {
    auto deps = Dependencies::resolve();
    if (const auto refused = SessionRequestChecks::retranscriptionRefusal(
            state.modelManager.status, state.audioEngine.status, state.audioEngine.currentSpeechText.has_value())) {
        const HUDEvent notice = refused->notice;
        return Effect<Action>::run([deps, notice](Send<Action>) -> concurrency::Task<void> {
            co_await deps->refuse(notice, std::nullopt);
        });
    }
    // No cancel identifier: a running retranscription shows only through the
    // engine's status, which refuses the next request.
    return Effect<Action>::run([deps, source = std::move(source),
                                target = std::move(target)](Send<Action> send) -> concurrency::Task<void> {
        // The HUD is shown from the main executor, and before the wait, so the notice is up while
        // the engine works.
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        deps->hud.show(HUDEvent::transcribing, deps->engineDisplayName());
        RetranscriptionOutcome outcome = RetranscriptionOutcome::of(RetranscriptionOutcome::failed);
        bool threw = false;
        try {
            outcome = co_await deps->audioEngine.retranscribe(source);
        } catch (const concurrency::CancellationError&) {
            // Cancellation has to leave the effect as an exception; the handler below would
            // otherwise turn it into a failed outcome.
            throw;
        } catch (...) {
            threw = true;
        }
        if (threw) outcome = RetranscriptionOutcome::of(RetranscriptionOutcome::failed);
        // If the task was cancelled but the engine still returned normally, nothing is sent and no
        // late result is delivered.
        if (!concurrency::isCancelled()) send(internal(Internal::RetranscriptionFinished{outcome, source, target}));
    });
}

// A target that is not the latest capture must carry a record id, since the id is dereferenced
// here. For example, a history record whose source is the latest capture gives
// `recomputeHistoryRecord(id, true, audioModifiedAt)`.
Effect<AppSessionFeature::Action> AppSessionFeature::reduceRetranscriptionFinished(
    const RetranscriptionOutcome& outcome, const RetranscriptionSource& source, const RetranscriptionTarget& target) {
    if (const auto failure = SessionRequestChecks::retranscriptionFailureNotice(outcome.kind)) {
        auto deps = Dependencies::resolve();
        const auto notice = *failure;
        return Effect<Action>::run([deps, notice](Send<Action>) -> concurrency::Task<void> {
            co_await deps->refuse(notice.notice, notice.detail);
        });
    }
    // The history keeps one record per recording: the delivery updates the
    // record this recording belongs to.
    TranscriptionDelivery delivery =
        target.isLatestCapture()
            ? TranscriptionDelivery::recomputeLatest(outcome.audioModifiedAt)
            : TranscriptionDelivery::recomputeHistoryRecord(*target.historyRecordID(),
                                                            source.kind == RetranscriptionSource::latestCapture,
                                                            outcome.audioModifiedAt);
    return reduceHandleTranscriptionResult(outcome.text, outcome.metadata, std::nullopt, std::move(delivery));
}

} // namespace voxlet::app
