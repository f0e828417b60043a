#pragma once

#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

#include <variant>

namespace voxlet::app {

// The Updates page of the settings window: the update checker's two
// automatic switches, written through the setting writer, and the check-now
// command. Uses the container's UpdatesClient and SettingsClient.
struct UpdatesFeature {
    struct State {
        bool automaticallyChecksForUpdates = Constants::Defaults::automaticallyChecksForUpdates;
        bool automaticallyDownloadsUpdates = Constants::Defaults::automaticallyDownloadsUpdates;
        // Whether a release feed is set; without one (the shipped default)
        // no check ever runs, and the page says so.
        bool hasReleaseFeed = false;

        // The state the program starts with: the two switches as the
        // container's settings hold them.
        static State initial();

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::automaticallyChecksForUpdates>("automaticallyChecksForUpdates"),
                                   field<&State::automaticallyDownloadsUpdates>("automaticallyDownloadsUpdates"),
                                   field<&State::hasReleaseFeed>("hasReleaseFeed"));
        }
    };

    struct View {
        struct CheckNowTriggered { bool operator==(const CheckNowTriggered&) const = default; };
        using Action = std::variant<CheckNowTriggered>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    using ViewAction = View::Action;
    using Action = std::variant<BindingAction<State>, View>;

    static Action view(ViewAction action) { return Action(View{std::move(action)}); }
    // What the page's two switches send.
    static Action bindAutomaticallyChecksForUpdates(bool value) {
        return Action(BindingAction<State>::set("automaticallyChecksForUpdates",
                                                &State::automaticallyChecksForUpdates, value));
    }
    static Action bindAutomaticallyDownloadsUpdates(bool value) {
        return Action(BindingAction<State>::set("automaticallyDownloadsUpdates",
                                                &State::automaticallyDownloadsUpdates, value));
    }

    // Applies a binding first, then reacts to the action.
    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
