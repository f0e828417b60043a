/*
 * Runs the reducers of the four branches on an action, then a routing step that turns what one
 * branch asks for into an action of another. The branches change the state first; `route` only
 * reads it and answers with effects. A routed action is sent back to the store, so it passes
 * through the whole chain again as an action of the receiving branch. One check stands before the
 * session: while the settings hold the restart flag, its requests are answered with a refusal and
 * do not reach its reducer.
 */
#include "Voxlet/Logic/App/AppFeature.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Scope.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"
#include "Voxlet/Logic/Session/AppSessionDependencies.hpp"
#include "Voxlet/Logic/Session/SessionRequestChecks.hpp"

namespace voxlet::app {

// The session and the setup window start from their default member values; only the lifecycle's
// policy and the settings are given a start here.
AppFeature::State AppFeature::State::initial() {
    State state;
    state.lifecycle.activationPolicy = AppActivationPolicy::accessory;
    state.settings = SettingsFeature::State::initial();
    return state;
}

namespace {

// What asks the session to record, transcribe or read: its requests from
// outside (hot keys, commands, the menu, the history page) and the voices
// page's preview.
bool isSessionRequest(const AppSessionFeature::Action& action) {
    // A view action counts whatever it asks, so a case added to the session's `View` is refused
    // after a removal without a change here.
    if (std::holds_alternative<AppSessionFeature::View>(action)) return true;
    const auto* internal = std::get_if<AppSessionFeature::Internal>(&action);
    // Other internal actions still go through, `PreviewStopRequested` among them: a preview can be
    // stopped while a new one is refused.
    return internal != nullptr && std::holds_alternative<AppSessionFeature::Internal::PreviewSpeakRequested>(internal->action);
}

// The pointer is taken by value, so the coroutine's frame keeps the dependencies alive until
// `refuse` has finished.
concurrency::Task<void> refuseUntilRestart(std::shared_ptr<const AppSessionFeature::Dependencies> deps) {
    co_await deps->refuse(HUDEvent::error, std::string(SessionRequestChecks::restartNeeded));
}

} // namespace

Reducer<AppFeature::State, AppFeature::Action> AppFeature::body() {
    return combine<State, Action>({
        scope<Action, Lifecycle>(&State::lifecycle),
        // After a removal that stopped the program's work, the session takes
        // no request until the program is started again.
        [session = scope<Action, AppSession>(&State::appSession)](State& state, const Action& action) {
            const auto* request = std::get_if<AppSession>(&action);
            // The flag belongs to the settings and the action to the session, so the check sits
            // here, where both can be seen. Returning before `session(...)` leaves the session's
            // state untouched. `route` answers nothing to such an action either, since it is not a
            // delegate.
            if (request != nullptr && state.settings.maintenance.isRestartNeeded && isSessionRequest(request->action())) {
                auto deps = AppSessionFeature::Dependencies::resolve();
                return Effect<Action>::run([deps](Send<Action>) { return refuseUntilRestart(deps); });
            }
            return session(state, action);
        },
        scope<Action, Settings>(&State::settings),
        scope<Action, Setup>(&State::setup),
        [](State& state, const Action& action) { return route(state, action); },
    });
}

Effect<AppFeature::Action> AppFeature::reduce(State& state, const Action& action) const {
    // Built on the first call and shared by all later ones, whichever `AppFeature` they come from,
    // so the combined reducers must not capture anything that belongs to one store.
    static const Reducer<State, Action> whole = body();
    return whole(state, action);
}

namespace {

using FX = Effect<AppFeature::Action>;

// A forward's case and the branch's share the boxed action (both are the
// same feature's ChildAction): it is passed on, not copied.
FX routeForward(const AppLifecycleForwardedAction& forwarded) {
    using Settings = SettingsFeature;
    if (const auto* session = std::get_if<AppLifecycleForwardedAction::AppSession>(&forwarded.action)) {
        return FX::send(AppFeature::Action(AppFeature::AppSession{*session}));
    }
    if (const auto* voices = std::get_if<AppLifecycleForwardedAction::Voices>(&forwarded.action)) {
        // Voices and audio are pages of the settings, not branches of the root, so their actions
        // are wrapped twice: in the settings' case, then in the root's.
        return FX::send(AppFeature::settings(Settings::Action(Settings::Voices{*voices})));
    }
    if (const auto* audio = std::get_if<AppLifecycleForwardedAction::Audio>(&forwarded.action)) {
        return FX::send(AppFeature::settings(Settings::Action(Settings::Audio{*audio})));
    }
    return FX::none();
}

FX routeVoicesDelegate(const VoicesFeature::DelegateAction& delegate) {
    using Session = AppSessionFeature;
    if (const auto* speak = std::get_if<VoicesFeature::Delegate::PreviewSpeakRequested>(&delegate)) {
        return FX::send(
            AppFeature::appSession(Session::internal(Session::Internal::PreviewSpeakRequested{speak->text, speak->voiceID})));
    }
    // Whatever is not a speak request is taken as a stop. A further delegate case would end up
    // here too unless it gets its own test above.
    return FX::send(AppFeature::appSession(Session::internal(Session::Internal::PreviewStopRequested{})));
}

// Only the pages' delegates leave the settings. The settings' own reducer has already run on the
// action by now, so a page's other actions need nothing more.
FX routeSettings(const SettingsFeature::Action& action) {
    using Session = AppSessionFeature;
    if (const auto* voicesAction = std::get_if<SettingsFeature::Voices>(&action)) {
        const auto* delegate = std::get_if<VoicesFeature::Delegate>(&voicesAction->action());
        return delegate == nullptr ? FX::none() : routeVoicesDelegate(delegate->action);
    }
    if (const auto* historyAction = std::get_if<SettingsFeature::History>(&action)) {
        const auto* delegate = std::get_if<HistoryFeature::Delegate>(&historyAction->action());
        if (delegate == nullptr) return FX::none();
        // `std::get` throws `std::bad_variant_access` when the variant holds another case, so a
        // second kind of history delegate needs a test before this line. The same holds for the
        // General page's delegate below.
        const auto& recompute = std::get<HistoryFeature::Delegate::RecomputeRequested>(delegate->action);
        return FX::send(
            AppFeature::appSession(Session::view(Session::View::RecomputeHistoryRecordTriggered{recompute.source, recompute.id})));
    }
    if (const auto* generalAction = std::get_if<SettingsFeature::General>(&action)) {
        const auto* delegate = std::get_if<GeneralFeature::Delegate>(&generalAction->action());
        if (delegate == nullptr) return FX::none();
        const auto& speed = std::get<GeneralFeature::PlaySpeedChanged>(delegate->action);
        // The reading in progress takes the new speed at once.
        return FX::send(AppFeature::appSession(
            Session::audioEngine(AudioEngineFeature::view(AudioEngineFeature::View::PlaySpeedChanged{speed.value}))));
    }
    return FX::none();
}

} // namespace

// Picks the branch first, then the one case of it that concerns another branch; the rest gives no
// effect. It takes the state as const, so a change to a sibling has to go through that sibling's
// reducer.
Effect<AppFeature::Action> AppFeature::route(const State& state, const Action& action) {
    if (const auto* lifecycleAction = std::get_if<Lifecycle>(&action)) {
        const auto* forward = std::get_if<AppLifecycleFeature::Forward>(&lifecycleAction->action());
        return forward == nullptr ? FX::none() : routeForward(forward->action);
    }
    if (const auto* settingsAction = std::get_if<Settings>(&action)) return routeSettings(settingsAction->action());
    if (const auto* setupAction = std::get_if<Setup>(&action)) {
        // Any delegate of the setup counts as its completion; what it carries is not looked at.
        if (!std::holds_alternative<SetupFeature::Delegate>(setupAction->action())) return FX::none();
        auto setupWindow = dependency<SetupWindowClient>();
        auto updates = dependency<UpdatesClient>();
        // The two effects are merged, so neither waits for the other. Each lambda holds its own
        // copy of its client and does not depend on this call's locals.
        return FX::merge(FX::run([setupWindow](Send<Action>) -> concurrency::Task<void> {
                             setupWindow.close();
                             co_return;
                         }),
                         FX::run([updates](Send<Action>) -> concurrency::Task<void> {
                             updates.startIfNeeded();
                             co_return;
                         }));
    }
    if (const auto* sessionAction = std::get_if<AppSession>(&action)) {
        const auto* delegate = std::get_if<AppSessionFeature::Delegate>(&sessionAction->action());
        if (delegate == nullptr) return FX::none();
        const auto* changed = std::get_if<AppSessionFeature::Delegate::PreviewPlaybackStateChanged>(&delegate->action);
        if (changed == nullptr) return FX::none();
        // A report of what the page already shows would only redraw it.
        const auto& shown = state.settings.voices;
        // Both fields must match to drop the report. With voice "a" shown as playing, a report of
        // "a" playing gives nothing, while "a" stopped or "b" playing is sent on.
        if (shown.previewVoiceID == changed->previewVoiceID && shown.isPreviewPlaying == changed->isPreviewPlaying) {
            return FX::none();
        }
        // This comes back as an internal voices action, not a delegate, so `routeSettings` answers
        // nothing to it and the exchange between the two branches ends.
        return FX::send(voices(VoicesFeature::internal(
            VoicesFeature::Internal::SessionPreviewStateChanged{changed->previewVoiceID, changed->isPreviewPlaying})));
    }
    return FX::none();
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(AppFeature::State)

} // namespace voxlet::app
