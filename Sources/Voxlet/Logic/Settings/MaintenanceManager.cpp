#include "Voxlet/Logic/Settings/MaintenanceManager.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <exception>
#include <string>

namespace voxlet::app {

MaintenanceManager::MaintenanceManager(std::shared_ptr<Config> config, VLogClient vlog, FileManagerProviding* files)
    : config_(std::move(config)), temporaryDirectory_(config_->temporaryDirectory()), vlog_(std::move(vlog)),
      files_(files != nullptr ? files : &liveFileManager()) {}

void MaintenanceManager::cleanupClipboardSnapshots() {
    const std::filesystem::path folder = temporaryDirectory_ / std::string(Constants::Clipboard::tempDirectoryName);
    try {
        if (!files_->fileExists(folder.string())) return;
        files_->removeItem(folder);
    } catch (const std::exception& error) {
        vlog_.error(std::string("Maintenance: Failed to cleanup clipboard snapshots: ") + error.what());
    }
}

} // namespace voxlet::app
