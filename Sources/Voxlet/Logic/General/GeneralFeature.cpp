#include "Voxlet/Logic/General/GeneralFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/ConfigKey.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

namespace voxlet::app {

namespace {

using State = GeneralFeature::State;
using Action = GeneralFeature::Action;

bool storedBoolean(const SettingsStore& defaults, std::string_view key, bool fallback) {
    return defaults.object(key) ? defaults.boolean(key) : fallback;
}

// The page's fields and the Config settings of the same names, in the
// page's order; each binding is written through the one that matches it.
template <class V>
struct Link {
    V State::*field;
    Config::Setting<V> Config::*setting;
};

template <class V>
bool writeThrough(State& state, const BindingAction<State>& binding, const Link<V>& link) {
    if (!binding.sets(link.field)) return false;
    state.*link.field = publishSetting(state.*link.field, link.setting);
    return true;
}

template <class... V>
bool writeFirst(State& state, const BindingAction<State>& binding, const Link<V>&... links) {
    return (writeThrough(state, binding, links) || ...);
}

} // namespace

State State::initial() { return fromDefaults(dependency<ConfigKey>()->defaults()); }

State State::fromDefaults(const SettingsStore& defaults) {
    namespace Keys = Constants::UserDefaults;
    State state;
    state.recordingTimeout = PersistedSetting::recordingTimeout(defaults);
    state.playSpeed = PersistedSetting::playSpeed(defaults);
    state.diffusionSteps = PersistedSetting::diffusionSteps(defaults);
    state.enableSmartPunctuation = storedBoolean(defaults, Keys::enableSmartPunctuation, state.enableSmartPunctuation);
    state.ignoreMarkdownLinkDestinations =
        storedBoolean(defaults, Keys::ignoreMarkdownLinkDestinations, state.ignoreMarkdownLinkDestinations);
    state.enableMojibakeFix = storedBoolean(defaults, Keys::enableMojibakeFix, state.enableMojibakeFix);
    state.enableSoundFeedback = storedBoolean(defaults, Keys::enableSoundFeedback, state.enableSoundFeedback);
    state.enableVisualAlerts = storedBoolean(defaults, Keys::enableVisualAlerts, state.enableVisualAlerts);
    state.hudPosition = PersistedSetting::hudPosition(defaults);
    state.repeatBackToMe = storedBoolean(defaults, Keys::repeatBackToMe, state.repeatBackToMe);
    state.insertTranscriptIntoActiveField =
        storedBoolean(defaults, Keys::insertTranscriptIntoActiveField, state.insertTranscriptIntoActiveField);
    return state;
}

Effect<Action> GeneralFeature::reduce(State& state, const Action& action) const {
    const auto* binding = std::get_if<BindingAction<State>>(&action);
    if (!binding) return Effect<Action>::none();
    binding->apply(state);
    writeFirst(state, *binding, Link<double>{&State::recordingTimeout, &Config::recordingTimeout},
               Link<double>{&State::playSpeed, &Config::playSpeed},
               Link<std::int64_t>{&State::diffusionSteps, &Config::diffusionSteps},
               Link<bool>{&State::enableSmartPunctuation, &Config::enableSmartPunctuation},
               Link<bool>{&State::ignoreMarkdownLinkDestinations, &Config::ignoreMarkdownLinkDestinations},
               Link<bool>{&State::enableMojibakeFix, &Config::enableMojibakeFix},
               Link<bool>{&State::enableSoundFeedback, &Config::enableSoundFeedback},
               Link<bool>{&State::enableVisualAlerts, &Config::enableVisualAlerts},
               Link<std::string>{&State::hudPosition, &Config::hudPosition},
               Link<bool>{&State::repeatBackToMe, &Config::repeatBackToMe},
               Link<bool>{&State::insertTranscriptIntoActiveField, &Config::insertTranscriptIntoActiveField});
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
