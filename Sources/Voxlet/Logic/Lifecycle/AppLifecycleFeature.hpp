#pragma once

#include "Voxlet/Logic/Composable/ChildAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Dependencies/AppActivationPolicy.hpp"
#include "Voxlet/Logic/Lifecycle/AppDelegateEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppServiceEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"
#include "Voxlet/Logic/Audio/AudioFeature.hpp"
#include "Voxlet/Logic/Voices/VoicesFeature.hpp"

#include <variant>

namespace voxlet::app {

// An action the lifecycle hands to another feature; the root routes it.
struct AppLifecycleForwardedAction {
    struct AppSession : ChildAction<AppSessionFeature> {};
    struct Voices : ChildAction<VoicesFeature> {};
    struct Audio : ChildAction<AudioFeature> {};
    using Case = std::variant<AppSession, Voices, Audio>;

    Case action;
    bool operator==(const AppLifecycleForwardedAction&) const = default;
    static constexpr auto fields() { return std::make_tuple(field<&AppLifecycleForwardedAction::action>("action")); }

    static AppLifecycleForwardedAction appSession(AppSessionFeature::Action action) {
        return AppLifecycleForwardedAction{AppSession{std::move(action)}};
    }
    static AppLifecycleForwardedAction voices(VoicesFeature::Action action) {
        return AppLifecycleForwardedAction{Voices{std::move(action)}};
    }
    static AppLifecycleForwardedAction audio(AudioFeature::Action action) {
        return AppLifecycleForwardedAction{Audio{std::move(action)}};
    }
};

// What happens once per process and concerns the program as a whole: the
// loops that turn the shell's events (delegate, hot keys, the services
// entry, media keys, window changes) into actions, the launch (hot keys,
// window observation, clean-ups of earlier runs, then the updater or the
// first-run setup window), the activation policy kept in step with the open
// windows, and Quit. It never acts on the session itself: requests leave it
// as Forward actions, which the root routes.
//
// Dependencies: AudioEngineClient, ModelManagerClient, LaunchArgumentsClient,
// LaunchAtLoginClient, MaintenanceClient, SetupWindowClient,
// AppDelegateEventsClient, AppShortcutClient, AppServicesClient,
// AudioSessionClient, AppLifecycleClient, SettingsClient, VLogClient,
// UpdatesClient.
struct AppLifecycleFeature {
    struct State {
        // The policy applied last.
        AppActivationPolicy activationPolicy = AppActivationPolicy::accessory;
        bool operator==(const State&) const = default;
        static constexpr auto fields() { return std::make_tuple(field<&State::activationPolicy>("activationPolicy")); }
    };

    // A global hot key was released.
    struct ShortcutEventReceived {
        AppShortcutEvent event;
        bool operator==(const ShortcutEventReceived&) const = default;
        static constexpr auto fields() { return std::make_tuple(field<&ShortcutEventReceived::event>("event")); }
    };
    // The services entry delivered a text.
    struct ServicesEventReceived {
        AppServiceEvent event;
        bool operator==(const ServicesEventReceived&) const = default;
        static constexpr auto fields() { return std::make_tuple(field<&ServicesEventReceived::event>("event")); }
    };
    // Meant for another feature.
    struct Forward {
        AppLifecycleForwardedAction action;
        bool operator==(const Forward&) const = default;
        static constexpr auto fields() { return std::make_tuple(field<&Forward::action>("action")); }
    };
    struct ActivationPolicyResolved {
        AppActivationPolicy policy;
        bool operator==(const ActivationPolicyResolved&) const = default;
        static constexpr auto fields() { return std::make_tuple(field<&ActivationPolicyResolved::policy>("policy")); }
    };
    // Sent once by the program after the clients are installed.
    struct DidInit {
        bool operator==(const DidInit&) const = default;
    };
    struct DidFinishLaunching {
        bool operator==(const DidFinishLaunching&) const = default;
    };
    struct SetupWindowRequested {
        bool operator==(const SetupWindowRequested&) const = default;
    };
    // The menu's Quit.
    struct QuitRequested {
        bool operator==(const QuitRequested&) const = default;
    };
    struct DelegateEventReceived {
        AppDelegateEvent event;
        bool operator==(const DelegateEventReceived&) const = default;
        static constexpr auto fields() { return std::make_tuple(field<&DelegateEventReceived::event>("event")); }
    };
    struct ActivationPolicyReevaluateRequested {
        bool operator==(const ActivationPolicyReevaluateRequested&) const = default;
    };

    using Action = std::variant<ShortcutEventReceived, ServicesEventReceived, Forward, ActivationPolicyResolved,
                                DidInit, DidFinishLaunching, SetupWindowRequested, QuitRequested,
                                DelegateEventReceived, ActivationPolicyReevaluateRequested>;

    // `forward(.appSession(action))`.
    static Action forwardToSession(AppSessionFeature::Action action) {
        return Action(Forward{AppLifecycleForwardedAction::appSession(std::move(action))});
    }

    enum class CancelID { activationPolicyObservation, activationPolicyResolution };

    Effect<Action> reduce(State& state, const Action& action) const;

private:
    Effect<Action> reduceDidInit() const;
    Effect<Action> reduceDidFinishLaunching() const;
    Effect<Action> reduceQuitRequested() const;
    Effect<Action> reduceActivationPolicyReevaluateRequested() const;
};

} // namespace voxlet::app
