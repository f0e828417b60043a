#include "Voxlet/Logic/Setup/SetupFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/Logic/Permissions/PermissionReading.hpp"
#include "Voxlet/Logic/Setup/AppUIClient.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

using Action = SetupFeature::Action;
using Internal = SetupFeature::Internal;
using View = SetupFeature::View;
using CancelID = SetupFeature::CancelID;
using concurrency::Task;

// Free coroutines, so each frame owns the clients it calls.

PermissionReadingsReceiver refreshing(Send<Action> send) {
    return [send](PermissionReadings readings) {
        send(SetupFeature::internal(
            Internal::PermissionsRefreshed{readings.microphone, readings.trusted, std::move(readings.session)}));
    };
}

// A failed synchronisation shows through the status stream; only a cancel
// ends the effect.
Task<void> synchronise(ModelManagerClient models) {
    try {
        co_await models.ensureRequiredModelsReady();
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
    }
}

Task<void> checkReadiness(ModelManagerClient models, PermissionClient permissions, bool mayPrepare,
                          Send<Action> send) {
    // Awaited into a name first: g++ 12 miscompiles a co_await in a condition.
    const bool ready = co_await models.isReady();
    if (ready) {
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        send(SetupFeature::internal(Internal::ModelStateChanged{ModelState::ready()}));
    } else if (mayPrepare) {
        co_await synchronise(models);
    }
    co_await readPermissions(permissions, refreshing(send));
}

Task<void> followStatus(ModelManagerClient models, Send<Action> send) {
    auto statuses = models.statusStream();
    while (auto status = co_await statuses.next()) {
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        if (concurrency::isCancelled()) co_return;
        send(SetupFeature::internal(Internal::ModelStateChanged{std::move(*status)}));
    }
}

Task<void> followProgress(ModelManagerClient models, Send<Action> send) {
    auto updates = models.downloadProgressStream();
    while (auto update = co_await updates.next()) {
        co_await concurrency::switchTo(concurrency::MainActor::executor());
        if (concurrency::isCancelled()) co_return;
        send(SetupFeature::internal(Internal::DownloadProgressUpdated{std::move(*update)}));
    }
}

Task<void> quit(ModelManagerClient models, SetupWindowClient window, AppLifecycleClient lifecycle) {
    // The downloads stop before the window closes and the program ends.
    co_await models.cancelDownloads();
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    window.close();
    lifecycle.terminate();
}

// The setting is on disk before the root hears of the start, so a quit in
// between never brings setup back. Main actor.
Task<void> complete(SettingsClient settings, Send<Action> send) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    settings.write(SettingsChange::of(&SettingsSnapshot::hasCompletedSetup, true));
    send(SetupFeature::delegate(SetupFeature::Delegate::SetupCompleted{}));
}

Task<void> bringToFront(AppUIClient ui) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    ui.bringSetupToFront();
}

// The window comes to the front first, over the desktop's prompt or pane.
Task<void> repair(AppUIClient ui, PermissionClient permissions, PermissionRepair repair, Send<Action> send) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    ui.bringSetupToFront();
    co_await repairThenRead(permissions, repair, refreshing(send));
}

Effect<Action> repairing(PermissionRepair what) {
    auto ui = dependency<AppUIClient>();
    auto permissions = dependency<PermissionClient>();
    return Effect<Action>::run(
        [ui, permissions, what](Send<Action> send) { return repair(ui, permissions, what, send); });
}

Effect<Action> cancelObservers() {
    return Effect<Action>::merge(Effect<Action>::cancel(CancelID::permissionPolling),
                                 Effect<Action>::cancel(CancelID::modelStatusStream),
                                 Effect<Action>::cancel(CancelID::modelDownloadProgressStream));
}

// The launch appears once the models are ready: a permission this machine
// cannot grant (no microphone, no way to post keys) must not keep the window
// from being finished; the page says what will not work instead.
void updateLaunchButton(SetupFeature::State& state) {
    const bool show = state.modelState.isReady();
    if (state.showLaunchButton != show) state.showLaunchButton = show;
}

Effect<Action> reduceView(SetupFeature::State& state, const View::Action& action) {
    if (std::holds_alternative<View::QuitTapped>(action)) {
        auto models = dependency<ModelManagerClient>();
        auto window = dependency<SetupWindowClient>();
        auto lifecycle = dependency<AppLifecycleClient>();
        return Effect<Action>::merge(
            cancelObservers(),
            Effect<Action>::run([models, window, lifecycle](Send<Action>) { return quit(models, window, lifecycle); }));
    }
    if (std::holds_alternative<View::StartTapped>(action)) {
        if (!state.showLaunchButton || state.didCompleteSetup) return Effect<Action>::none();
        state.didCompleteSetup = true;
        auto settings = dependency<SettingsClient>();
        return Effect<Action>::merge(cancelObservers(), Effect<Action>::run([settings](Send<Action> send) {
                                         return complete(settings, send);
                                     }));
    }
    if (std::holds_alternative<View::RetryTapped>(action)) {
        auto models = dependency<ModelManagerClient>();
        return Effect<Action>::run([models](Send<Action>) { return synchronise(models); });
    }
    if (std::holds_alternative<View::OnAppear>(action)) {
        // By the rule of the setup gate: tests download only when they force
        // setup; a user's run always may.
        const bool mayPrepare = dependency<LaunchArgumentsClient>().current().evaluateSetupGate;
        auto models = dependency<ModelManagerClient>();
        auto permissions = dependency<PermissionClient>();
        auto clock = dependency<ContinuousClockKey>();
        return Effect<Action>::merge(
            Effect<Action>::run([models, permissions, mayPrepare](Send<Action> send) {
                return checkReadiness(models, permissions, mayPrepare, send);
            }),
            Effect<Action>::run([permissions, clock](Send<Action> send) {
                return pollPermissions(permissions, clock, refreshing(send));
            }).cancellable(CancelID::permissionPolling, /*cancelInFlight*/ true),
            Effect<Action>::run([models](Send<Action> send) { return followStatus(models, send); })
                .cancellable(CancelID::modelStatusStream, /*cancelInFlight*/ true),
            Effect<Action>::run([models](Send<Action> send) { return followProgress(models, send); })
                .cancellable(CancelID::modelDownloadProgressStream, /*cancelInFlight*/ true));
    }
    if (std::holds_alternative<View::OnDisappear>(action)) return cancelObservers();
    if (std::holds_alternative<View::GrantMicrophoneTapped>(action)) {
        return repairing(PermissionRepair::grantMicrophone);
    }
    if (std::holds_alternative<View::OpenMicrophoneSettingsTapped>(action)) {
        return repairing(PermissionRepair::openMicrophoneSettings);
    }
    return repairing(PermissionRepair::openAccessibilitySettings);
}

Effect<Action> reduceInternal(SetupFeature::State& state, const Internal::Action& action) {
    if (const auto* changed = std::get_if<Internal::ModelStateChanged>(&action)) {
        if (!(state.modelState == changed->state)) state.modelState = changed->state;
        updateLaunchButton(state);
        return Effect<Action>::none();
    }
    if (const auto* progress = std::get_if<Internal::DownloadProgressUpdated>(&action)) {
        const auto& update = progress->update;
        state.downloadProgress = update;
        switch (state.modelState.kind()) {
        case ModelState::Kind::downloading: state.modelState = ModelState::downloading(update.fraction); break;
        case ModelState::Kind::initializing:
            if (update.fraction > 0 || !update.completedText.empty()) {
                state.modelState = ModelState::downloading(update.fraction);
            }
            break;
        default: break;
        }
        return Effect<Action>::none();
    }
    const auto& refreshed = std::get<Internal::PermissionsRefreshed>(action);
    const bool microphoneGranted = state.microphonePermission != SetupMicrophonePermission::authorized &&
                                   refreshed.microphone == SetupMicrophonePermission::authorized;
    const bool accessibilityGranted = !state.isAccessibilityTrusted && refreshed.trusted;
    if (state.microphonePermission != refreshed.microphone) state.microphonePermission = refreshed.microphone;
    if (state.isAccessibilityTrusted != refreshed.trusted) state.isAccessibilityTrusted = refreshed.trusted;
    if (!(state.session == refreshed.session)) state.session = refreshed.session;
    updateLaunchButton(state);
    if (!microphoneGranted && !accessibilityGranted) return Effect<Action>::none();
    auto ui = dependency<AppUIClient>();
    return Effect<Action>::run([ui](Send<Action>) { return bringToFront(ui); });
}

} // namespace

Effect<Action> SetupFeature::reduce(State& state, const Action& action) const {
    if (const auto* view = std::get_if<View>(&action)) return reduceView(state, view->action);
    if (const auto* internal = std::get_if<Internal>(&action)) return reduceInternal(state, internal->action);
    return Effect<Action>::none();
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(SetupFeature::State)
VOXLET_VALUE_DEFINITION(SetupFeature::View)
VOXLET_VALUE_DEFINITION(SetupFeature::Internal::ModelStateChanged)
VOXLET_VALUE_DEFINITION(SetupFeature::Internal::DownloadProgressUpdated)
VOXLET_VALUE_DEFINITION(SetupFeature::Internal::PermissionsRefreshed)
VOXLET_VALUE_DEFINITION(SetupFeature::Internal)
VOXLET_VALUE_DEFINITION(SetupFeature::Delegate)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(SetupFeature)

} // namespace voxlet::app
