#include "Voxlet/Logic/Lifecycle/AppLifecycleFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"
#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"
#include "Voxlet/Logic/Dependencies/UUIDGeneratorKey.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Lifecycle/ActivationPolicyResolver.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutClient.hpp"
#include "Voxlet/Logic/Lifecycle/AudioSessionClient.hpp"
#include "Voxlet/Logic/Lifecycle/LaunchAtLoginClient.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"

#include <exception>
#include <string>

namespace voxlet::app {

namespace {

using Feature = AppLifecycleFeature;
using Action = Feature::Action;
using FX = Effect<Action>;
using concurrency::Task;

Action forward(AppLifecycleForwardedAction action) { return Action(Feature::Forward{std::move(action)}); }

// A loop that sends one action per element of the stream `open` answers,
// until the stream finishes.
template <class Open, class MakeAction>
FX streamLoop(Open open, MakeAction makeAction) {
    return FX::run([open, makeAction](Send<Action> send) -> Task<void> {
        auto elements = open();
        while (auto element = co_await elements.next()) {
            send(makeAction(std::move(*element)));
        }
    });
}

// The launch, steps 1 to 13: hot keys, windows, clean-ups, then the updater
// or the setup window.
struct LaunchDependencies {
    VLogClient vlog;
    AppShortcutClient shortcuts;
    AppLifecycleClient appLifecycle;
    LaunchArgumentsClient launchArguments;
    MaintenanceClient maintenance;
    SettingsClient settings;
    LaunchAtLoginClient launchAtLogin;
    AudioEngineClient audioEngine;
    HUDClient hud;
    UpdatesClient updates;
    ModelManagerClient modelManager;
};

Task<void> launch(LaunchDependencies d, Send<Action> send) {
    d.vlog.info("AppLifecycleFeature: Application did finish launching");
    d.shortcuts.registerShortcuts();
    d.appLifecycle.startObservingWindows();
    const LaunchArguments arguments = d.launchArguments.current();
    co_await d.maintenance.cleanupClipboardSnapshots();
    if (!d.settings.snapshot().hasCompletedSetup) {
        co_await d.launchAtLogin.setEnabled(true);
    }
    // A recording an earlier run left is said once, at this start.
    if (const auto kept = co_await d.audioEngine.cleanupOldArtifacts()) {
        d.hud.show(HUDEvent::error, "A recording from the last run was kept: " + *kept);
    }
    if (!arguments.evaluateSetupGate) {
        d.updates.startIfNeeded();
        co_return;
    }
    if (arguments.forceSetup) d.settings.write(SettingsChange::of(&SettingsSnapshot::hasCompletedSetup, false));
    co_await d.modelManager.awaitInitialization();
    const bool hasCompletedSetup = d.settings.snapshot().hasCompletedSetup;
    if (arguments.skipSetup || hasCompletedSetup) {
        d.updates.startIfNeeded();
    } else {
        send(Feature::SetupWindowRequested{});
    }
}

Task<void> resolveActivationPolicy(AppLifecycleClient appLifecycle, VLogClient vlog, Send<Action> send) {
    try {
        const auto windows = co_await appLifecycle.visibleWindowSnapshots();
        const bool regular = Constants::App::isUITest() || ActivationPolicyResolver::hasRegularWindow(windows);
        concurrency::checkCancellation();
        send(Feature::ActivationPolicyResolved{regular ? AppActivationPolicy::regular : AppActivationPolicy::accessory});
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        vlog.error(std::string("AppLifecycleFeature: Activation policy resolution failed: ") + error.what());
    }
}

} // namespace

Effect<Action> AppLifecycleFeature::reduce(State& state, const Action& action) const {
    if (const auto* shortcut = std::get_if<ShortcutEventReceived>(&action)) {
        // The press starts the run's trace; the session's spans join it.
        const VTraceContext trace{dependency<UUIDGeneratorKey>()().uuidString()};
        if (shortcut->event == AppShortcutEvent::readSelection) {
            return FX::send(forward(AppLifecycleForwardedAction::readSelection(trace)));
        }
        return FX::send(forward(AppLifecycleForwardedAction::listen(trace)));
    }
    if (const auto* services = std::get_if<ServicesEventReceived>(&action)) {
        return FX::send(forward(AppLifecycleForwardedAction::readText(services->event.readSelectionFromPasteboard)));
    }
    if (const auto* resolved = std::get_if<ActivationPolicyResolved>(&action)) {
        if (resolved->policy == state.activationPolicy) return FX::none();
        state.activationPolicy = resolved->policy;
        auto appLifecycle = dependency<AppLifecycleClient>();
        const AppActivationPolicy policy = resolved->policy;
        return FX::run([appLifecycle, policy](Send<Action>) -> Task<void> {
            co_await appLifecycle.applyActivationPolicy(policy);
        });
    }
    if (std::holds_alternative<DidInit>(action)) return reduceDidInit();
    if (std::holds_alternative<DidFinishLaunching>(action)) return reduceDidFinishLaunching();
    if (std::holds_alternative<SetupWindowRequested>(action)) {
        auto setupWindow = dependency<SetupWindowClient>();
        return FX::run([setupWindow](Send<Action>) -> Task<void> {
            setupWindow.show();
            co_return;
        });
    }
    if (std::holds_alternative<QuitRequested>(action)) return reduceQuitRequested();
    if (const auto* event = std::get_if<DelegateEventReceived>(&action)) {
        if (event->event == AppDelegateEvent::didFinishLaunching) return FX::send(DidFinishLaunching{});
        return FX::none();
    }
    if (std::holds_alternative<ActivationPolicyReevaluateRequested>(action)) {
        return reduceActivationPolicyReevaluateRequested();
    }
    return FX::none(); // forward: the root routes it
}

Effect<Action> AppLifecycleFeature::reduceDidInit() const {
    auto appLifecycle = dependency<AppLifecycleClient>();
    auto delegateEvents = dependency<AppDelegateEventsClient>();
    auto shortcuts = dependency<AppShortcutClient>();
    auto services = dependency<AppServicesClient>();
    auto audioSession = dependency<AudioSessionClient>();

    return FX::merge(
        FX::send(ActivationPolicyReevaluateRequested{}),
        streamLoop(
            [appLifecycle] { return appLifecycle.activationPolicyReevaluateEvents(); },
            [](ActivationPolicyReevaluateEvent) { return Action(ActivationPolicyReevaluateRequested{}); })
            .cancellable(CancelID::activationPolicyObservation, /*cancelInFlight*/ true),
        streamLoop([delegateEvents] { return delegateEvents.events(); },
                                     [](AppDelegateEvent event) { return Action(DelegateEventReceived{event}); }),
        streamLoop([shortcuts] { return shortcuts.events(); },
                                     [](AppShortcutEvent event) { return Action(ShortcutEventReceived{event}); }),
        streamLoop(
            [services] { return services.events(); },
            [](AppServiceEvent event) { return Action(ServicesEventReceived{std::move(event)}); }),
        FX::run([audioSession](Send<Action>) -> Task<void> { co_await audioSession.setupRemoteCommands(); }),
        streamLoop([audioSession] { return audioSession.mediaPauseEvents(); },
                                    [](MediaPauseEvent) {
                                        return forward(AppLifecycleForwardedAction::togglePlaybackPause());
                                    }),
        FX::send(forward(AppLifecycleForwardedAction::startAudioEngineObservation())),
        FX::send(forward(AppLifecycleForwardedAction::startModelStatusObservation())),
        FX::send(forward(AppLifecycleForwardedAction::voices(
            VoicesFeature::view(VoicesFeature::View::MenuSubscribeToVoiceCatalog{})))),
        // The device lists are watched from the start, not only once the
        // Audio page is opened.
        FX::send(forward(AppLifecycleForwardedAction::audio(AudioFeature::view(AudioFeature::View::OnAppear{})))));
}

Effect<Action> AppLifecycleFeature::reduceDidFinishLaunching() const {
    LaunchDependencies d{dependency<VLogClient>(),           dependency<AppShortcutClient>(),
                         dependency<AppLifecycleClient>(),   dependency<LaunchArgumentsClient>(),
                         dependency<MaintenanceClient>(),    dependency<SettingsClient>(),
                         dependency<LaunchAtLoginClient>(),  dependency<AudioEngineClient>(),
                         dependency<HUDClient>(),            dependency<UpdatesClient>(),
                         dependency<ModelManagerClient>()};
    return FX::run([d](Send<Action> send) -> Task<void> { co_await launch(d, send); });
}

Effect<Action> AppLifecycleFeature::reduceQuitRequested() const {
    auto setupWindow = dependency<SetupWindowClient>();
    auto appLifecycle = dependency<AppLifecycleClient>();
    return FX::merge(FX::send(forward(AppLifecycleForwardedAction::cancelModelStatusObservation())),
                     FX::run([setupWindow, appLifecycle](Send<Action>) -> Task<void> {
                         setupWindow.close();
                         appLifecycle.terminate();
                         co_return;
                     }));
}

Effect<Action> AppLifecycleFeature::reduceActivationPolicyReevaluateRequested() const {
    auto appLifecycle = dependency<AppLifecycleClient>();
    auto vlog = dependency<VLogClient>();
    return FX::run([appLifecycle, vlog](Send<Action> send) -> Task<void> {
               co_await resolveActivationPolicy(appLifecycle, vlog, send);
           })
        .cancellable(CancelID::activationPolicyResolution, /*cancelInFlight*/ true);
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(AppLifecycleFeature::State)
VOXLET_VALUE_DEFINITION(AppLifecycleFeature::ShortcutEventReceived)
VOXLET_VALUE_DEFINITION(AppLifecycleFeature::ServicesEventReceived)
VOXLET_VALUE_DEFINITION(AppLifecycleFeature::Forward)
VOXLET_VALUE_DEFINITION(AppLifecycleFeature::ActivationPolicyResolved)
VOXLET_VALUE_DEFINITION(AppLifecycleFeature::DelegateEventReceived)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(AppLifecycleFeature)

} // namespace voxlet::app
