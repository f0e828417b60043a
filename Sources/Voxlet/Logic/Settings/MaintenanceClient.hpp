#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "Concurrency/Task.hpp"

#include <functional>
#include <memory>

namespace voxlet::app {

class MaintenanceManager;

// The house-keeping the features ask for. Its own dependency key; the
// composition root binds `live(manager)`.
struct MaintenanceClient {
    // Never fails for its caller (failures are logged).
    std::function<concurrency::Task<void>()> cleanupClipboardSnapshots;

    // Each operation continues on the main actor and calls the manager (kept
    // alive by the client).
    static MaintenanceClient live(std::shared_ptr<MaintenanceManager> manager);
    static auto operations() {
        return std::make_tuple(operation<&MaintenanceClient::cleanupClipboardSnapshots>("cleanupClipboardSnapshots"));
    }
};

} // namespace voxlet::app
