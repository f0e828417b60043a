#pragma once

#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/Constants.hpp"

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace voxlet {
// A device prints as its fields in a failing store test.
constexpr auto describedFields(std::type_identity<AudioDevice>) {
    return std::make_tuple(app::field<&AudioDevice::id>("id"), app::field<&AudioDevice::name>("name"),
                           app::field<&AudioDevice::isInput>("isInput"),
                           app::field<&AudioDevice::isOutput>("isOutput"), app::field<&AudioDevice::type>("type"));
}
} // namespace voxlet

namespace voxlet::app {

// The Audio page of the settings window: the sound server's output and input
// devices as the device client lists them, the two default devices, and the
// ducking switch, the one setting of the program here.
// Picking a device sets the default on the server through the client; the
// check mark moves at once and the observation confirms or reverts it. One
// state in the program, observed from start-up; everything on the main
// actor. Uses the container's `AudioDeviceClient` and `SettingsClient`.
struct AudioFeature {
    struct State {
        // 0 shows the output devices, 1 the input devices.
        int selectedTab = 0;
        std::vector<AudioDevice> inputDevices;
        std::vector<AudioDevice> outputDevices;
        // 0 until read: no row is selected.
        std::uint32_t defaultInputID = 0;
        std::uint32_t defaultOutputID = 0;
        bool isInterruptionEnabled = Constants::Defaults::isInterruptionEnabled;

        // The state the program starts with: the switch as the container's
        // settings hold it.
        static State initial();

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::selectedTab>("selectedTab"),
                                   field<&State::inputDevices>("inputDevices"),
                                   field<&State::outputDevices>("outputDevices"),
                                   field<&State::defaultInputID>("defaultInputID"),
                                   field<&State::defaultOutputID>("defaultOutputID"),
                                   field<&State::isInterruptionEnabled>("isInterruptionEnabled"));
        }
    };

    struct View {
        struct SetInputDevice {
            std::uint32_t id = 0;
            VOXLET_VALUE(SetInputDevice);
            static constexpr auto fields() { return std::make_tuple(field<&SetInputDevice::id>("id")); }
        };
        struct SetOutputDevice {
            std::uint32_t id = 0;
            VOXLET_VALUE(SetOutputDevice);
            static constexpr auto fields() { return std::make_tuple(field<&SetOutputDevice::id>("id")); }
        };
        // Starts the device observation, replacing one that runs.
        struct OnAppear {
            bool operator==(const OnAppear&) const = default;
        };
        struct OnDisappear {
            bool operator==(const OnDisappear&) const = default;
        };
        struct RefreshDevicesRequested {
            bool operator==(const RefreshDevicesRequested&) const = default;
        };
        using Action = std::variant<SetInputDevice, SetOutputDevice, OnAppear, OnDisappear, RefreshDevicesRequested>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    struct Internal {
        struct AppearanceHydrated {
            std::uint32_t defaultInputID = 0;
            std::uint32_t defaultOutputID = 0;
            VOXLET_VALUE(AppearanceHydrated);
            static constexpr auto fields() {
                return std::make_tuple(field<&AppearanceHydrated::defaultInputID>("defaultInputID"),
                                       field<&AppearanceHydrated::defaultOutputID>("defaultOutputID"));
            }
        };
        struct InputDevicesUpdated {
            std::vector<AudioDevice> list;
            VOXLET_VALUE(InputDevicesUpdated);
            static constexpr auto fields() { return std::make_tuple(field<&InputDevicesUpdated::list>("list")); }
        };
        struct OutputDevicesUpdated {
            std::vector<AudioDevice> list;
            VOXLET_VALUE(OutputDevicesUpdated);
            static constexpr auto fields() { return std::make_tuple(field<&OutputDevicesUpdated::list>("list")); }
        };
        struct DefaultInputUpdated {
            std::uint32_t id = 0;
            VOXLET_VALUE(DefaultInputUpdated);
            static constexpr auto fields() { return std::make_tuple(field<&DefaultInputUpdated::id>("id")); }
        };
        struct DefaultOutputUpdated {
            std::uint32_t id = 0;
            VOXLET_VALUE(DefaultOutputUpdated);
            static constexpr auto fields() { return std::make_tuple(field<&DefaultOutputUpdated::id>("id")); }
        };
        using Action = std::variant<AppearanceHydrated, InputDevicesUpdated, OutputDevicesUpdated,
                                    DefaultInputUpdated, DefaultOutputUpdated>;

        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    using ViewAction = View::Action;
    using InternalAction = Internal::Action;
    using Action = std::variant<BindingAction<State>, View, Internal>;

    static Action view(ViewAction action) { return Action(View{std::move(action)}); }
    static Action internal(InternalAction action) { return Action(Internal{std::move(action)}); }
    // What the page's two bound controls send.
    static Action bindSelectedTab(int tab) {
        return Action(BindingAction<State>::set("selectedTab", &State::selectedTab, tab));
    }
    static Action bindInterruptionEnabled(bool enabled) {
        return Action(BindingAction<State>::set("isInterruptionEnabled", &State::isInterruptionEnabled, enabled));
    }

    // Applies a binding first, then reacts to the action.
    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
