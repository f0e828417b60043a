#include "Voxlet/Logic/Permissions/PermissionsFeature.hpp"

#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"
#include "Voxlet/Logic/Permissions/PermissionReading.hpp"

namespace voxlet::app {

namespace {

using Action = PermissionsFeature::Action;
using View = PermissionsFeature::View;

PermissionReadingsReceiver sending(Send<Action> send) {
    return [send](PermissionReadings readings) {
        send(PermissionsFeature::refreshed(readings.microphone, readings.trusted, std::move(readings.session)));
    };
}

// Not tied to the polling: leaving the page does not stop it.
Effect<Action> repairing(PermissionRepair repair) {
    auto permissions = dependency<PermissionClient>();
    return Effect<Action>::run(
        [permissions, repair](Send<Action> send) { return repairThenRead(permissions, repair, sending(send)); });
}

} // namespace

Effect<Action> PermissionsFeature::reduce(State& state, const Action& action) const {
    if (const auto* internal = std::get_if<Internal>(&action)) {
        const auto& readings = std::get<PermissionsRefreshed>(internal->action);
        if (state.microphonePermission != readings.microphone) state.microphonePermission = readings.microphone;
        if (state.isAccessibilityTrusted != readings.trusted) state.isAccessibilityTrusted = readings.trusted;
        if (!(state.session == readings.session)) state.session = readings.session;
        return Effect<Action>::none();
    }
    const auto& view = std::get<View>(action).action;
    if (std::holds_alternative<View::OnAppear>(view)) {
        auto permissions = dependency<PermissionClient>();
        auto clock = dependency<ContinuousClockKey>();
        return Effect<Action>::merge(
            Effect<Action>::run(
                [permissions](Send<Action> send) { return readPermissions(permissions, sending(send)); }),
            Effect<Action>::run([permissions, clock](Send<Action> send) {
                return pollPermissions(permissions, clock, sending(send));
            }).cancellable(CancelID::permissionPolling, /*cancelInFlight*/ true));
    }
    if (std::holds_alternative<View::OnDisappear>(view)) return Effect<Action>::cancel(CancelID::permissionPolling);
    if (std::holds_alternative<View::GrantMicrophoneTapped>(view)) {
        return repairing(PermissionRepair::grantMicrophone);
    }
    if (std::holds_alternative<View::OpenMicrophoneSettingsTapped>(view)) {
        return repairing(PermissionRepair::openMicrophoneSettings);
    }
    return repairing(PermissionRepair::openAccessibilitySettings);
}

// Equality and the dumps, from the field lists.
VOXLET_VALUE_DEFINITION(PermissionsFeature::State)
VOXLET_VALUE_DEFINITION(PermissionsFeature::View)
VOXLET_VALUE_DEFINITION(PermissionsFeature::PermissionsRefreshed)
VOXLET_VALUE_DEFINITION(PermissionsFeature::Internal)

// The parents' cases that hold this feature's actions.
VOXLET_CHILD_ACTION(PermissionsFeature)

} // namespace voxlet::app
