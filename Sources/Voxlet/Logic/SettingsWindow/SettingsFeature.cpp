#include "Voxlet/Logic/SettingsWindow/SettingsFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Scope.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

namespace voxlet::app {

using State = SettingsFeature::State;
using Action = SettingsFeature::Action;

State State::initial() {
    State state;
    state.general = GeneralFeature::State::initial();
    state.permissions = PermissionsFeature::State{};
    state.audio = AudioFeature::State::initial();
    state.maintenance = MaintenanceFeature::State::initial();
    state.help = HelpFeature::State{};
    state.voices = VoicesFeature::State::initial();
    state.models = ModelsFeature::State::from(dependency<SettingsClient>().snapshot());
    state.updates = UpdatesFeature::State::initial();
    state.history = HistoryFeature::State::initial();
    return state;
}

Reducer<State, Action> SettingsFeature::body() {
    return combine<State, Action>({
        scope<Action, General>(&State::general),
        scope<Action, Permissions>(&State::permissions),
        scope<Action, Audio>(&State::audio),
        scope<Action, Maintenance>(&State::maintenance),
        scope<Action, Help>(&State::help),
        scope<Action, Voices>(&State::voices),
        scope<Action, Models>(&State::models),
        scope<Action, Updates>(&State::updates),
        scope<Action, History>(&State::history),
        [](State& state, const Action& action) { return reduceWindow(state, action); },
    });
}

Effect<Action> SettingsFeature::reduce(State& state, const Action& action) const {
    static const Reducer<State, Action> whole = body();
    return whole(state, action);
}

Effect<Action> SettingsFeature::appearance(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::permissions:
        return Effect<Action>::send(permissions(PermissionsFeature::view(PermissionsFeature::View::OnAppear{})));
    case SettingsTab::models:
        return Effect<Action>::send(models(ModelsFeature::view(ModelsFeature::View::OnAppear{})));
    case SettingsTab::history:
        return Effect<Action>::send(history(HistoryFeature::view(HistoryFeature::View::OnAppear{})));
    case SettingsTab::audio:
        return Effect<Action>::send(audio(AudioFeature::view(AudioFeature::View::OnAppear{})));
    case SettingsTab::general:
    case SettingsTab::voices:
    case SettingsTab::updates:
    case SettingsTab::maintenance:
    case SettingsTab::help: break;
    }
    return Effect<Action>::none();
}

Effect<Action> SettingsFeature::reduceWindow(State& state, const Action& action) {
    if (const auto* view = std::get_if<View>(&action)) {
        const SettingsTab tab = std::get<View::SelectTab>(view->action).tab;
        // Choosing the page already shown restarts nothing.
        if (tab == state.activeTab) return Effect<Action>::none();
        const SettingsTab previous = state.activeTab;
        state.activeTab = tab;
        auto leaving = previous == SettingsTab::permissions
                           ? Effect<Action>::send(
                                 permissions(PermissionsFeature::view(PermissionsFeature::View::OnDisappear{})))
                           : Effect<Action>::none();
        return Effect<Action>::merge(std::move(leaving), appearance(tab));
    }
    if (const auto* helpAction = std::get_if<Help>(&action)) {
        const auto* delegate = std::get_if<HelpFeature::Delegate>(&helpAction->action());
        if (delegate != nullptr && std::holds_alternative<HelpFeature::Delegate::OpenPermissionsTab>(delegate->action)) {
            return Effect<Action>::send(selectTab(SettingsTab::permissions));
        }
    }
    return Effect<Action>::none();
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(SettingsFeature::State)
VOXLET_VALUE_DEFINITION(SettingsFeature::View::SelectTab)
VOXLET_VALUE_DEFINITION(SettingsFeature::View)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(SettingsFeature)

} // namespace voxlet::app
