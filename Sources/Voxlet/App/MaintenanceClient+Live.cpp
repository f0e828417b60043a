#include "Voxlet/Logic/Settings/MaintenanceClient.hpp"

#include "Voxlet/Logic/Settings/MaintenanceManager.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

namespace voxlet::app {

namespace {

// A free coroutine, so its frame owns the manager it uses.
concurrency::Task<void> cleanupOnMainActor(std::shared_ptr<MaintenanceManager> manager) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    manager->cleanupClipboardSnapshots();
}

} // namespace

MaintenanceClient MaintenanceClient::live(std::shared_ptr<MaintenanceManager> manager) {
    return MaintenanceClient{[manager] { return cleanupOnMainActor(manager); }};
}

} // namespace voxlet::app
