#include "Voxlet/Logic/Maintenance/MaintenanceFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <exception>
#include <functional>

namespace voxlet::app {

namespace {

using Action = MaintenanceFeature::Action;
using State = MaintenanceFeature::State;
using Kind = MaintenanceFeature::DataRemovalKind;
using VA = MaintenanceFeature::ViewAction;

// A free coroutine, so its frame owns the client it calls.
concurrency::Task<void> removeData(MaintenanceClient maintenance, Kind kind, Send<Action> send) {
    std::optional<std::string> failure;
    bool needsRestart = false;
    try {
        co_await maintenance.fullCleanup();
    } catch (const MaintenanceCleanupError& error) {
        // The user's sentence; the log has the line with the path.
        failure = error.userMessage();
        needsRestart = error.needsRestart();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "The local data could not be removed.";
    }
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    if (failure) {
        send(MaintenanceFeature::cleanupFailed(std::move(*failure), needsRestart));
        co_return;
    }
    if (kind == Kind::uninstall) maintenance.revealApplicationInFinder();
    send(MaintenanceFeature::cleanupFinished());
}

Effect<Action> startDataRemoval(State& state, Kind kind) {
    state.isResetConfirmationPresented = false;
    state.isUninstallConfirmationPresented = false;
    state.completionKind = kind;
    state.isCompletionPresented = true;
    state.isCleanupInProgress = true;
    state.isCleanupComplete = false;
    state.cleanupFailureMessage.reset();
    state.isRestartNeeded = false;
    auto maintenance = dependency<MaintenanceClient>();
    return Effect<Action>::run([maintenance, kind](Send<Action> send) { return removeData(maintenance, kind, send); });
}

using Call = std::function<void(MaintenanceClient&)>;

concurrency::Task<void> callClient(MaintenanceClient maintenance, Call call) {
    call(maintenance);
    co_return;
}

concurrency::Task<void> callTerminate(AppLifecycleClient lifecycle) {
    lifecycle.terminate();
    co_return;
}

Effect<Action> fireAndForget(Call call) {
    auto maintenance = dependency<MaintenanceClient>();
    return Effect<Action>::run([maintenance, call](Send<Action>) { return callClient(maintenance, call); });
}

Effect<Action> terminate() {
    auto lifecycle = dependency<AppLifecycleClient>();
    return Effect<Action>::run([lifecycle](Send<Action>) { return callTerminate(lifecycle); });
}

Effect<Action> reactToBinding(State& state, const BindingAction<State>& binding) {
    if (binding.sets(&State::isCompletionPresented)) {
        if (!state.isCompletionPresented && state.completionKind && !state.cleanupFailureMessage) return terminate();
        return Effect<Action>::none();
    }
    if (binding.sets(&State::isDebugLoggingEnabled)) {
        state.isDebugLoggingEnabled =
            publishSetting(state.isDebugLoggingEnabled, &SettingsSnapshot::enableDebugLogging);
    }
    return Effect<Action>::none();
}

Effect<Action> reactToView(State& state, VA action) {
    switch (action) {
    case VA::resetSettingsTapped:
        state.isResetSettingsConfirmationPresented = true;
        return Effect<Action>::none();
    case VA::resetSettingsConfirmed:
        state.isResetSettingsConfirmationPresented = false;
        return fireAndForget([](MaintenanceClient& client) { client.resetSettings(); });
    case VA::factoryResetTapped:
        state.isResetConfirmationPresented = true;
        return Effect<Action>::none();
    case VA::factoryResetConfirmed:
        return startDataRemoval(state, Kind::factoryReset);
    case VA::uninstallTapped:
        state.isUninstallConfirmationPresented = true;
        return Effect<Action>::none();
    case VA::uninstallConfirmed:
        return startDataRemoval(state, Kind::uninstall);
    case VA::openLogFolderTapped:
        return fireAndForget([](MaintenanceClient& client) { client.openLogFolder(); });
    case VA::revealAppInFinderTapped:
        return fireAndForget([](MaintenanceClient& client) { client.revealApplicationInFinder(); });
    case VA::openSupportPageTapped:
        return fireAndForget([](MaintenanceClient& client) { client.openSupportPage(); });
    case VA::quitTapped:
        return terminate();
    case VA::cleanupFailureDismissed:
        if (state.isRestartNeeded) return Effect<Action>::none(); // only quitting is left
        state.isCompletionPresented = false;
        state.isCleanupInProgress = false;
        state.isCleanupComplete = false;
        state.cleanupFailureMessage.reset();
        state.completionKind.reset();
        return Effect<Action>::none();
    }
    return Effect<Action>::none();
}

} // namespace

MaintenanceFeature::State MaintenanceFeature::State::initial() {
    State state;
    state.isDebugLoggingEnabled = dependency<SettingsClient>().snapshot().enableDebugLogging;
    return state;
}

Effect<Action> MaintenanceFeature::reduce(State& state, const Action& action) const {
    if (const auto* binding = std::get_if<BindingAction<State>>(&action)) {
        binding->apply(state);
        return reactToBinding(state, *binding);
    }
    if (const auto* view = std::get_if<View>(&action)) return reactToView(state, view->action);
    const auto& internal = std::get<Internal>(action).action;
    state.isCleanupInProgress = false;
    if (const auto* failed = std::get_if<Internal::CleanupFailed>(&internal)) {
        state.isCleanupComplete = false;
        state.cleanupFailureMessage = failed->message;
        state.isRestartNeeded = failed->needsRestart;
    } else {
        state.isCleanupComplete = true;
    }
    return Effect<Action>::none();
}

std::string describeValue(MaintenanceFeature::DataRemovalKind kind) {
    return kind == Kind::uninstall ? "DataRemovalKind.uninstall" : "DataRemovalKind.factoryReset";
}

std::string describeValue(MaintenanceFeature::ViewAction action) {
    static constexpr const char* names[] = {
        "resetSettingsTapped",     "resetSettingsConfirmed", "factoryResetTapped",      "factoryResetConfirmed",
        "uninstallTapped",         "uninstallConfirmed",     "openLogFolderTapped",     "revealAppInFinderTapped",
        "openSupportPageTapped",   "quitTapped",             "cleanupFailureDismissed",
    };
    return std::string("ViewAction.") + names[static_cast<int>(action)];
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(MaintenanceFeature::State)
VOXLET_VALUE_DEFINITION(MaintenanceFeature::View)
VOXLET_VALUE_DEFINITION(MaintenanceFeature::Internal::CleanupFailed)
VOXLET_VALUE_DEFINITION(MaintenanceFeature::Internal)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(MaintenanceFeature)

} // namespace voxlet::app
