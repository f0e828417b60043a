#include "Voxlet/Logic/App/AppFeature.hpp"

#include "Voxlet/Logic/Composable/Scope.hpp"

namespace voxlet::app {

AppFeature::State AppFeature::State::initial() {
    State state;
    state.lifecycle.activationPolicy = AppActivationPolicy::accessory;
    return state;
}

Reducer<AppFeature::State, AppFeature::Action> AppFeature::body() {
    return combine<State, Action>({
        scope<Action, Lifecycle>(&State::lifecycle),
        scope<Action, AppSession>(&State::appSession),
        [](State& state, const Action& action) { return route(state, action); },
    });
}

Effect<AppFeature::Action> AppFeature::reduce(State& state, const Action& action) const {
    static const Reducer<State, Action> whole = body();
    return whole(state, action);
}

Effect<AppFeature::Action> AppFeature::route(const State&, const Action& action) {
    const auto* lifecycleAction = std::get_if<Lifecycle>(&action);
    if (lifecycleAction == nullptr) return Effect<Action>::none();
    const auto* forward = std::get_if<AppLifecycleFeature::Forward>(&lifecycleAction->action);
    if (forward == nullptr) return Effect<Action>::none();
    const auto* session = std::get_if<AppLifecycleForwardedAction::AppSession>(&forward->action.action);
    if (session == nullptr) return Effect<Action>::none();
    return Effect<Action>::send(appSession(session->action));
}

} // namespace voxlet::app
