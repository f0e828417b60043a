#include "Voxlet/Logic/Permissions/PermissionReading.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <utility>

namespace voxlet::app {

concurrency::Task<void> readPermissions(PermissionClient permissions, PermissionReadingsReceiver receive) {
    const auto microphone = co_await permissions.microphonePermission();
    bool trusted = co_await permissions.isAccessibilityTrusted();
    // A client made without the routes' reader reads none.
    SessionRouteReading session;
    if (permissions.sessionRoutes) session = co_await permissions.sessionRoutes();
    // The trust and the routes shown beside it are one value's.
    if (session.read) trusted = session.routes.trusted();
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    if (concurrency::isCancelled()) co_return;
    receive(PermissionReadings{microphone, trusted, std::move(session)});
}

concurrency::Task<void> pollPermissions(PermissionClient permissions, std::shared_ptr<concurrency::Clock> clock,
                                        PermissionReadingsReceiver receive) {
    while (!concurrency::isCancelled()) {
        co_await clock->sleep(permissionPollInterval);
        co_await readPermissions(permissions, receive);
    }
}

concurrency::Task<void> repairThenRead(PermissionClient permissions, PermissionRepair repair,
                                       PermissionReadingsReceiver receive) {
    switch (repair) {
    case PermissionRepair::grantMicrophone: co_await permissions.requestMicrophone(); break;
    case PermissionRepair::openMicrophoneSettings: co_await permissions.openMicrophoneSettings(); break;
    case PermissionRepair::openAccessibilitySettings: co_await permissions.openAccessibilitySettings(); break;
    }
    co_await readPermissions(std::move(permissions), std::move(receive));
}

} // namespace voxlet::app
