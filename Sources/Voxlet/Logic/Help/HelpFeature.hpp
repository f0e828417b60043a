#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace voxlet::app {

// The Help page of the settings window: the two hot keys' texts, the user
// guide and support pages, and the way to the Permissions page. Uses the
// container's HelpClient. A child of the settings window, which answers its
// delegate action.
struct HelpFeature {
    // What a hot key without a shortcut shows.
    static constexpr std::string_view notAssigned = "Not assigned";

    struct State {
        std::string readHotkey{notAssigned};
        std::string listenHotkey{notAssigned};
        // Another program holds the combination: the page says so beside it.
        bool readHotkeyTaken = false;
        bool listenHotkeyTaken = false;

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::readHotkey>("readHotkey"),
                                   field<&State::listenHotkey>("listenHotkey"),
                                   field<&State::readHotkeyTaken>("readHotkeyTaken"),
                                   field<&State::listenHotkeyTaken>("listenHotkeyTaken"));
        }
    };

    struct View {
        // The page is shown: the hot keys are read again.
        struct OnAppear {
            bool operator==(const OnAppear&) const = default;
        };
        struct UserGuideTapped {
            bool operator==(const UserGuideTapped&) const = default;
        };
        struct SupportTapped {
            bool operator==(const SupportTapped&) const = default;
        };
        struct PermissionsTapped {
            bool operator==(const PermissionsTapped&) const = default;
        };
        using Action = std::variant<OnAppear, UserGuideTapped, SupportTapped, PermissionsTapped>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    struct ShortcutsLoaded {
        std::optional<std::string> read;
        std::optional<std::string> listen;
        bool readTaken = false;
        bool listenTaken = false;
        VOXLET_VALUE(ShortcutsLoaded);
        static constexpr auto fields() {
            return std::make_tuple(field<&ShortcutsLoaded::read>("read"), field<&ShortcutsLoaded::listen>("listen"),
                                   field<&ShortcutsLoaded::readTaken>("readTaken"),
                                   field<&ShortcutsLoaded::listenTaken>("listenTaken"));
        }
    };

    // What the page asks of the settings window.
    struct Delegate {
        struct OpenPermissionsTab {
            bool operator==(const OpenPermissionsTab&) const = default;
        };
        using Action = std::variant<OpenPermissionsTab>;

        Action action;
        VOXLET_VALUE(Delegate);
        static constexpr auto fields() { return std::make_tuple(field<&Delegate::action>("action")); }
    };

    using Action = std::variant<View, ShortcutsLoaded, Delegate>;

    static Action view(View::Action action) { return Action(View{std::move(action)}); }
    static Action delegate(Delegate::Action action) { return Action(Delegate{std::move(action)}); }

    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
