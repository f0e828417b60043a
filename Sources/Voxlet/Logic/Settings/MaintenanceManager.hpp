#pragma once

#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include <filesystem>
#include <memory>

namespace voxlet {
class Config;
class FileManagerProviding;
} // namespace voxlet

namespace voxlet::app {

// The program's house-keeping over the settings object's folders. Made once
// by the composition root; takes the temporary folder from the settings
// object when it is made. Used on the main actor.
class MaintenanceManager {
public:
    // `files` defaults to the live file manager.
    MaintenanceManager(std::shared_ptr<Config> config, VLogClient vlog, FileManagerProviding* files = nullptr);

    const std::filesystem::path& temporaryDirectory() const { return temporaryDirectory_; }

    // Removes "ClipboardSnapshots" in the temporary folder with everything
    // in it, when something is there. A failure is logged at level error,
    // "Maintenance: Failed to cleanup clipboard snapshots: <error>", and not
    // reported.
    void cleanupClipboardSnapshots();

private:
    std::shared_ptr<Config> config_;
    std::filesystem::path temporaryDirectory_;
    VLogClient vlog_;
    FileManagerProviding* files_;
};

} // namespace voxlet::app
