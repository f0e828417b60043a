#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Dependencies/DownloadProgressUpdate.hpp"
#include "Voxlet/Logic/Models/ModelManagerFeature.hpp"
#include "Voxlet/Logic/Dependencies/SetupMicrophonePermission.hpp"
#include "Voxlet/Logic/Permissions/PermissionReading.hpp"

#include "VoxletCore/Models/ModelState.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace voxlet::app {

// The first-run setup window's reducer: while the window is shown it
// mirrors the model store's state and download progress, polls both
// permissions every 2 seconds, offers the launch once everything is ready,
// and ends setup by a start (the setting "hasCompletedSetup" written, then
// the root told) or a quit. Uses the container's AppLifecycleClient,
// SettingsClient, ModelManagerClient, SetupWindowClient, LaunchArgumentsClient,
// PermissionClient, AppUIClient and ContinuousClockKey.
struct SetupFeature {
    // The permissions' reading is the Permissions page's (PermissionReading.hpp).
    static constexpr std::chrono::seconds pollInterval = permissionPollInterval;

    struct State {
        bool showLaunchButton = false;
        bool didCompleteSetup = false;
        ModelState modelState = ModelState::initializing();
        std::optional<DownloadProgressUpdate> downloadProgress;
        SetupMicrophonePermission microphonePermission = SetupMicrophonePermission::notDetermined;
        bool isAccessibilityTrusted = false;
        SessionRouteReading session;

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::showLaunchButton>("showLaunchButton"),
                                   field<&State::didCompleteSetup>("didCompleteSetup"),
                                   field<&State::modelState>("modelState"),
                                   field<&State::downloadProgress>("downloadProgress"),
                                   field<&State::microphonePermission>("microphonePermission"),
                                   field<&State::isAccessibilityTrusted>("isAccessibilityTrusted"),
                                   field<&State::session>("session"));
        }
    };

    struct View {
        struct QuitTapped { bool operator==(const QuitTapped&) const = default; };
        struct StartTapped { bool operator==(const StartTapped&) const = default; };
        struct RetryTapped { bool operator==(const RetryTapped&) const = default; };
        struct OnAppear { bool operator==(const OnAppear&) const = default; };
        struct OnDisappear { bool operator==(const OnDisappear&) const = default; };
        struct GrantMicrophoneTapped { bool operator==(const GrantMicrophoneTapped&) const = default; };
        struct OpenMicrophoneSettingsTapped { bool operator==(const OpenMicrophoneSettingsTapped&) const = default; };
        struct OpenAccessibilitySettingsTapped {
            bool operator==(const OpenAccessibilitySettingsTapped&) const = default;
        };
        using Action = std::variant<QuitTapped, StartTapped, RetryTapped, OnAppear, OnDisappear, GrantMicrophoneTapped,
                                    OpenMicrophoneSettingsTapped, OpenAccessibilitySettingsTapped>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    struct Internal {
        struct ModelStateChanged {
            ModelState state;
            VOXLET_VALUE(ModelStateChanged);
            static constexpr auto fields() { return std::make_tuple(field<&ModelStateChanged::state>("state")); }
        };
        struct DownloadProgressUpdated {
            DownloadProgressUpdate update;
            VOXLET_VALUE(DownloadProgressUpdated);
            static constexpr auto fields() {
                return std::make_tuple(field<&DownloadProgressUpdated::update>("update"));
            }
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
        using Action = std::variant<ModelStateChanged, DownloadProgressUpdated, PermissionsRefreshed>;

        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    struct Delegate {
        struct SetupCompleted { bool operator==(const SetupCompleted&) const = default; };
        using Action = std::variant<SetupCompleted>;

        Action action;
        VOXLET_VALUE(Delegate);
        static constexpr auto fields() { return std::make_tuple(field<&Delegate::action>("action")); }
    };

    using Action = std::variant<View, Internal, Delegate>;

    static Action view(View::Action action) { return Action(View{std::move(action)}); }
    static Action internal(Internal::Action action) { return Action(Internal{std::move(action)}); }
    static Action delegate(Delegate::Action action) { return Action(Delegate{std::move(action)}); }

    enum class CancelID { permissionPolling, modelStatusStream, modelDownloadProgressStream };

    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
