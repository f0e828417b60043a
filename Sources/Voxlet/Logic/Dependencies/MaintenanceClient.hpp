#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include "Concurrency/Task.hpp"

#include <functional>
#include <memory>

namespace voxlet::app {

class MaintenanceManager;

// The house-keeping the features ask for. Its own dependency key; the
// composition root binds `live(manager)`. Under tests every operation does
// nothing and the removal succeeds.
struct MaintenanceClient {
    // Return at once; the work follows in a main-actor task.
    std::function<void()> resetSettings;
    // Throws MaintenanceCleanupError when the data was not removed.
    std::function<concurrency::Task<void>()> fullCleanup;
    // The support folder (which holds "logs") in the file manager.
    std::function<void()> openLogFolder;
    // The file manager with the program itself selected.
    std::function<void()> revealApplicationInFinder;
    std::function<void()> openSupportPage;
    // Never fails for its caller (failures are logged).
    std::function<concurrency::Task<void>()> cleanupClipboardSnapshots;

    // Each operation continues on the main actor and calls the manager (kept
    // alive by the client); the workspace operations go to the desktop.
    static MaintenanceClient live(std::shared_ptr<MaintenanceManager> manager);
    static auto operations() {
        using C = MaintenanceClient;
        return std::make_tuple(operation<&C::resetSettings>("resetSettings"),
                               operation<&C::fullCleanup>("fullCleanup"),
                               operation<&C::openLogFolder>("openLogFolder"),
                               operation<&C::revealApplicationInFinder>("revealApplicationInFinder"),
                               operation<&C::openSupportPage>("openSupportPage"),
                               operation<&C::cleanupClipboardSnapshots>("cleanupClipboardSnapshots"));
    }
};

} // namespace voxlet::app
