#pragma once

#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace voxlet {
struct SettingsSnapshot;
}

namespace voxlet::app {

// The General page of the settings window: eleven preferences of Listen and
// Read. Every binding is written through the container's SettingsClient
// (publishSetting), and the field keeps what comes back (its bounds and
// snapping), so the page always shows the value in force. A new play speed is also handed to the
// parent, which passes it to the session's audio at once.
struct GeneralFeature {
    struct State {
        double recordingTimeout = Constants::Defaults::recordingTimeout;
        double playSpeed = Constants::Defaults::playSpeed;
        std::int64_t diffusionSteps = Constants::Defaults::diffusionSteps;
        bool enableSmartPunctuation = Constants::Defaults::enableSmartPunctuation;
        bool ignoreMarkdownLinkDestinations = Constants::Defaults::ignoreMarkdownLinkDestinations;
        bool enableMojibakeFix = Constants::Defaults::enableMojibakeFix;
        bool enableSoundFeedback = Constants::Defaults::enableSoundFeedback;
        bool enableVisualAlerts = Constants::Defaults::enableVisualAlerts;
        std::string hudPosition{Constants::Defaults::hudPosition};
        bool repeatBackToMe = Constants::Defaults::repeatBackToMe;
        bool insertTranscriptIntoActiveField = Constants::Defaults::insertTranscriptIntoActiveField;

        // The state the program starts with: the container's settings.
        static State initial();
        // The same from given settings (SettingsTable::read of a store, or
        // a snapshot).
        static State from(const SettingsSnapshot& settings);

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::recordingTimeout>("recordingTimeout"),
                                   field<&State::playSpeed>("playSpeed"),
                                   field<&State::diffusionSteps>("diffusionSteps"),
                                   field<&State::enableSmartPunctuation>("enableSmartPunctuation"),
                                   field<&State::ignoreMarkdownLinkDestinations>("ignoreMarkdownLinkDestinations"),
                                   field<&State::enableMojibakeFix>("enableMojibakeFix"),
                                   field<&State::enableSoundFeedback>("enableSoundFeedback"),
                                   field<&State::enableVisualAlerts>("enableVisualAlerts"),
                                   field<&State::hudPosition>("hudPosition"),
                                   field<&State::repeatBackToMe>("repeatBackToMe"),
                                   field<&State::insertTranscriptIntoActiveField>(
                                       "insertTranscriptIntoActiveField"));
        }
    };

    struct PlaySpeedChanged {
        double value = 0;
        VOXLET_VALUE(PlaySpeedChanged);
        static constexpr auto fields() { return std::make_tuple(field<&PlaySpeedChanged::value>("value")); }
    };
    struct Delegate {
        using Action = std::variant<PlaySpeedChanged>;
        Action action;
        VOXLET_VALUE(Delegate);
        static constexpr auto fields() { return std::make_tuple(field<&Delegate::action>("action")); }
    };

    using Action = std::variant<BindingAction<State>, Delegate>;

    static Action delegate(Delegate::Action action) { return Action(Delegate{std::move(action)}); }
    // What a control bound to one field sends.
    template <class V>
    static Action set(std::string name, V State::*member, V value) {
        return Action(BindingAction<State>::set(std::move(name), member, std::move(value)));
    }

    // Applies a binding itself, then writes it through.
    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
