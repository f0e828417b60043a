#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Dependencies/SetupMicrophonePermission.hpp"
#include "Voxlet/Logic/Permissions/PermissionReading.hpp"

#include <chrono>
#include <variant>

namespace voxlet::app {

// The Permissions page of the settings window: both readings, kept current
// every 2 seconds while the page is shown, and one repair per missing
// permission (PermissionReading.hpp, shared with the setup window). Uses the
// container's PermissionClient and ContinuousClockKey.
struct PermissionsFeature {
    static constexpr std::chrono::seconds pollInterval = permissionPollInterval;

    struct State {
        SetupMicrophonePermission microphonePermission = SetupMicrophonePermission::notDetermined;
        bool isAccessibilityTrusted = false;
        SessionRouteReading session;

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::microphonePermission>("microphonePermission"),
                                   field<&State::isAccessibilityTrusted>("isAccessibilityTrusted"),
                                   field<&State::session>("session"));
        }
    };

    struct View {
        struct OnAppear { bool operator==(const OnAppear&) const = default; };
        struct OnDisappear { bool operator==(const OnDisappear&) const = default; };
        struct GrantMicrophoneTapped { bool operator==(const GrantMicrophoneTapped&) const = default; };
        struct OpenMicrophoneSettingsTapped { bool operator==(const OpenMicrophoneSettingsTapped&) const = default; };
        struct OpenAccessibilitySettingsTapped {
            bool operator==(const OpenAccessibilitySettingsTapped&) const = default;
        };
        using Action = std::variant<OnAppear, OnDisappear, GrantMicrophoneTapped, OpenMicrophoneSettingsTapped,
                                    OpenAccessibilitySettingsTapped>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    struct PermissionsRefreshed {
        SetupMicrophonePermission microphone = SetupMicrophonePermission::notDetermined;
        bool trusted = false;
        SessionRouteReading session;
        VOXLET_VALUE(PermissionsRefreshed);
        static constexpr auto fields() {
            return std::make_tuple(field<&PermissionsRefreshed::microphone>("microphone"),
                                   field<&PermissionsRefreshed::trusted>("trusted"),
                                   field<&PermissionsRefreshed::session>("session"));
        }
    };
    struct Internal {
        using Action = std::variant<PermissionsRefreshed>;
        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    using Action = std::variant<View, Internal>;

    static Action view(View::Action action) { return Action(View{std::move(action)}); }
    static Action refreshed(SetupMicrophonePermission microphone, bool trusted, SessionRouteReading session = {}) {
        return Action(Internal{PermissionsRefreshed{microphone, trusted, std::move(session)}});
    }

    enum class CancelID { permissionPolling };

    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
