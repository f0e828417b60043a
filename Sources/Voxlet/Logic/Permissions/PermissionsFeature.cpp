#include "Voxlet/Logic/Permissions/PermissionsFeature.hpp"

#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <functional>

namespace voxlet::app {

namespace {

using Action = PermissionsFeature::Action;
using View = PermissionsFeature::View;
using concurrency::Task;

Task<void> refresh(PermissionClient permissions, Send<Action> send) {
    const auto microphone = co_await permissions.microphonePermission();
    const bool trusted = co_await permissions.isAccessibilityTrusted();
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    if (concurrency::isCancelled()) co_return;
    send(PermissionsFeature::refreshed(microphone, trusted));
}

Task<void> poll(PermissionClient permissions, std::shared_ptr<concurrency::Clock> clock, Send<Action> send) {
    while (!concurrency::isCancelled()) {
        co_await clock->sleep(PermissionsFeature::pollInterval);
        co_await refresh(permissions, send);
    }
}

using Operation = std::function<Task<void>(PermissionClient&)>;

// Not tied to the polling: leaving the page does not stop it.
Task<void> interact(PermissionClient permissions, Operation operation, Send<Action> send) {
    co_await operation(permissions);
    co_await refresh(permissions, send);
}

Effect<Action> interaction(Operation operation) {
    auto permissions = dependency<PermissionClient>();
    return Effect<Action>::run(
        [permissions, operation](Send<Action> send) { return interact(permissions, operation, send); });
}

} // namespace

Effect<Action> PermissionsFeature::reduce(State& state, const Action& action) const {
    if (const auto* internal = std::get_if<Internal>(&action)) {
        const auto& readings = std::get<PermissionsRefreshed>(internal->action);
        if (state.microphonePermission != readings.microphone) state.microphonePermission = readings.microphone;
        if (state.isAccessibilityTrusted != readings.trusted) state.isAccessibilityTrusted = readings.trusted;
        return Effect<Action>::none();
    }
    const auto& view = std::get<View>(action).action;
    if (std::holds_alternative<View::OnAppear>(view)) {
        auto permissions = dependency<PermissionClient>();
        auto clock = dependency<ContinuousClockKey>();
        return Effect<Action>::merge(
            Effect<Action>::run([permissions](Send<Action> send) { return refresh(permissions, send); }),
            Effect<Action>::run([permissions, clock](Send<Action> send) { return poll(permissions, clock, send); })
                .cancellable(CancelID::permissionPolling, /*cancelInFlight*/ true));
    }
    if (std::holds_alternative<View::OnDisappear>(view)) return Effect<Action>::cancel(CancelID::permissionPolling);
    if (std::holds_alternative<View::GrantMicrophoneTapped>(view)) {
        return interaction([](PermissionClient& client) -> Task<void> { co_await client.requestMicrophone(); });
    }
    if (std::holds_alternative<View::OpenMicrophoneSettingsTapped>(view)) {
        return interaction([](PermissionClient& client) { return client.openMicrophoneSettings(); });
    }
    return interaction([](PermissionClient& client) { return client.openAccessibilitySettings(); });
}

} // namespace voxlet::app
