#pragma once

#include "Voxlet/Logic/Audio/AudioFeature.hpp"
#include "Voxlet/Logic/Composable/ChildAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Dependencies/AppActivationPolicy.hpp"
#include "Voxlet/Logic/Lifecycle/AppDelegateEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppServiceEvent.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"
#include "Voxlet/Logic/Voices/VoicesFeature.hpp"

#include "VoxletCore/Foundation/VTraceContext.hpp"

#include <string>
#include <utility>
#include <variant>

namespace voxlet::app {

// The session, which the root routes the lifecycle's requests to. The
// lifecycle names it only: its actions travel boxed (ChildAction), and the
// ones the lifecycle asks for are made where the root knows the session.
struct AppSessionFeature;

// An action the lifecycle hands to another feature; the root routes it.
struct AppLifecycleForwardedAction {
    struct AppSession : ChildAction<AppSessionFeature> {};
    struct Voices : ChildAction<VoicesFeature> {};
    struct Audio : ChildAction<AudioFeature> {};
    using Case = std::variant<AppSession, Voices, Audio>;

    Case action;
    VOXLET_VALUE(AppLifecycleForwardedAction);
    static constexpr auto fields() { return std::make_tuple(field<&AppLifecycleForwardedAction::action>("action")); }

    // Any session action, where the session is known (the root, tests).
    template <class Session = AppSessionFeature>
    static AppLifecycleForwardedAction appSession(typename Session::Action action) {
        return AppLifecycleForwardedAction{AppSession{std::move(action)}};
    }
    static AppLifecycleForwardedAction voices(VoicesFeature::Action action) {
        return AppLifecycleForwardedAction{Voices{std::move(action)}};
    }
    static AppLifecycleForwardedAction audio(AudioFeature::Action action) {
        return AppLifecycleForwardedAction{Audio{std::move(action)}};
    }

    // The session's actions the lifecycle sends, by what they ask for. These
    // and the == and dump above are defined beside the root, which knows the
    // session (Logic/App/AppLifecycleForwardedAction.cpp). A hot key's
    // request carries the trace its press started.
    static AppLifecycleForwardedAction listen(VTraceContext trace);
    static AppLifecycleForwardedAction readSelection(VTraceContext trace);
    // The services entry's text.
    static AppLifecycleForwardedAction readText(std::string text);
    // A media key's pause or resume, for the audio engine.
    static AppLifecycleForwardedAction togglePlaybackPause();
    // At start: the audio engine's observation task and the model status
    // mirror's streams; at Quit the mirror's streams end.
    static AppLifecycleForwardedAction startAudioEngineObservation();
    static AppLifecycleForwardedAction startModelStatusObservation();
    static AppLifecycleForwardedAction cancelModelStatusObservation();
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
// UpdatesClient, UUIDGeneratorKey (a hot key's trace).
struct AppLifecycleFeature {
    struct State {
        // The policy applied last.
        AppActivationPolicy activationPolicy = AppActivationPolicy::accessory;
        VOXLET_VALUE(State);
        static constexpr auto fields() { return std::make_tuple(field<&State::activationPolicy>("activationPolicy")); }
    };

    // A global hot key was released.
    struct ShortcutEventReceived {
        AppShortcutEvent event;
        VOXLET_VALUE(ShortcutEventReceived);
        static constexpr auto fields() { return std::make_tuple(field<&ShortcutEventReceived::event>("event")); }
    };
    // The services entry delivered a text.
    struct ServicesEventReceived {
        AppServiceEvent event;
        VOXLET_VALUE(ServicesEventReceived);
        static constexpr auto fields() { return std::make_tuple(field<&ServicesEventReceived::event>("event")); }
    };
    // Meant for another feature.
    struct Forward {
        AppLifecycleForwardedAction action;
        VOXLET_VALUE(Forward);
        static constexpr auto fields() { return std::make_tuple(field<&Forward::action>("action")); }
    };
    struct ActivationPolicyResolved {
        AppActivationPolicy policy;
        VOXLET_VALUE(ActivationPolicyResolved);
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
        VOXLET_VALUE(DelegateEventReceived);
        static constexpr auto fields() { return std::make_tuple(field<&DelegateEventReceived::event>("event")); }
    };
    struct ActivationPolicyReevaluateRequested {
        bool operator==(const ActivationPolicyReevaluateRequested&) const = default;
    };

    using Action = std::variant<ShortcutEventReceived, ServicesEventReceived, Forward, ActivationPolicyResolved,
                                DidInit, DidFinishLaunching, SetupWindowRequested, QuitRequested,
                                DelegateEventReceived, ActivationPolicyReevaluateRequested>;

    // `forward(.appSession(action))`, where the session is known.
    template <class Session = AppSessionFeature>
    static Action forwardToSession(typename Session::Action action) {
        return Action(Forward{AppLifecycleForwardedAction::appSession<Session>(std::move(action))});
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
