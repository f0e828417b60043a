#include "Voxlet/Logic/General/GeneralFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

namespace voxlet::app {

namespace {

using State = GeneralFeature::State;
using Action = GeneralFeature::Action;

// The page's fields and the settings of the same names, in the page's
// order: the page starts from them, and each binding is written through the
// one that matches it.
template <class V>
struct Link {
    V State::*field;
    V SettingsSnapshot::*setting;
};

constexpr auto links = std::make_tuple(
    Link<double>{&State::recordingTimeout, &SettingsSnapshot::recordingTimeout},
    Link<double>{&State::playSpeed, &SettingsSnapshot::playSpeed},
    Link<std::int64_t>{&State::diffusionSteps, &SettingsSnapshot::diffusionSteps},
    Link<bool>{&State::enableSmartPunctuation, &SettingsSnapshot::enableSmartPunctuation},
    Link<bool>{&State::ignoreMarkdownLinkDestinations, &SettingsSnapshot::ignoreMarkdownLinkDestinations},
    Link<bool>{&State::enableMojibakeFix, &SettingsSnapshot::enableMojibakeFix},
    Link<bool>{&State::enableSoundFeedback, &SettingsSnapshot::enableSoundFeedback},
    Link<bool>{&State::enableVisualAlerts, &SettingsSnapshot::enableVisualAlerts},
    Link<std::string>{&State::hudPosition, &SettingsSnapshot::hudPosition},
    Link<bool>{&State::repeatBackToMe, &SettingsSnapshot::repeatBackToMe},
    Link<bool>{&State::insertTranscriptIntoActiveField, &SettingsSnapshot::insertTranscriptIntoActiveField});

template <class V>
bool writeThrough(State& state, const BindingAction<State>& binding, const Link<V>& link) {
    if (!binding.sets(link.field)) return false;
    state.*link.field = publishSetting(state.*link.field, link.setting);
    return true;
}

} // namespace

State State::initial() { return from(dependency<SettingsClient>().snapshot()); }

State State::from(const SettingsSnapshot& settings) {
    State state;
    std::apply([&](const auto&... link) { ((state.*link.field = settings.*link.setting), ...); }, links);
    return state;
}

Effect<Action> GeneralFeature::reduce(State& state, const Action& action) const {
    const auto* binding = std::get_if<BindingAction<State>>(&action);
    if (!binding) return Effect<Action>::none();
    binding->apply(state);
    std::apply([&](const auto&... link) { (writeThrough(state, *binding, link) || ...); }, links);
    if (binding->sets(&State::playSpeed)) return Effect<Action>::send(delegate(PlaySpeedChanged{state.playSpeed}));
    return Effect<Action>::none();
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(GeneralFeature::State)
VOXLET_VALUE_DEFINITION(GeneralFeature::PlaySpeedChanged)
VOXLET_VALUE_DEFINITION(GeneralFeature::Delegate)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(GeneralFeature)

} // namespace voxlet::app
