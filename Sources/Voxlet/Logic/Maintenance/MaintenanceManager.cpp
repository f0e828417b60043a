#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

namespace voxlet::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* cancelledMessage = "Cleanup cancelled before deleting app support";

} // namespace

MaintenanceManager::MaintenanceManager(std::shared_ptr<Config> config, VLogClient vlog, FileManagerProviding* files,
                                       Hooks hooks)
    : config_(std::move(config)), appSupportDir_(config_->appSupportDir()), defaults_(config_->defaults()),
      temporaryDirectory_(config_->temporaryDirectory()), cacheDirectory_(config_->cacheDirectory()),
      vlog_(std::move(vlog)),
      files_(files != nullptr ? files : &liveFileManager()), hooks_(std::move(hooks)) {
    if (!hooks_.clock) hooks_.clock = std::make_shared<concurrency::ContinuousClock>();
}

void MaintenanceManager::logError(const std::string& message) {
    if (!loggerIsShutDown_) {
        vlog_.error("Maintenance: " + message);
        return;
    }
    // The logger drops everything after its shutdown.
    std::fprintf(stderr, "Maintenance: %s\n", message.c_str());
    std::fflush(stderr);
}

void MaintenanceManager::logWarning(const std::string& message) { vlog_.warning("Maintenance: " + message); }

void MaintenanceManager::clearSettings() {
    if (hooks_.disableLoginItem) hooks_.disableLoginItem();
    for (const auto& entry : defaults_.dictionaryRepresentation()) defaults_.remove(entry.first);
    defaults_.set(Constants::UserDefaults::hasCompletedSetup, false);
}

void MaintenanceManager::resetSettings() {
    clearSettings();
    defaults_.synchronize();
    config_->resetToDefaults();
}

concurrency::Task<void> MaintenanceManager::fullCleanupApplyingSupportPathGuard(
    std::optional<MaintenanceSupportPathValidation::RejectionReason> rejection) {
    if (hooks_.disableLoginItem) hooks_.disableLoginItem();
    clearSettings();
    config_->resetToDefaults();
    // The file holds the reset (and the defaults the reload wrote back)
    // before anything is removed. Its write and fsync take tens of
    // milliseconds on a busy disk: not on the main actor.
    co_await concurrency::switchTo(concurrency::ioExecutor());
    defaults_.synchronize();
    co_await concurrency::switchTo(concurrency::MainActor::executor());

    const std::string path = appSupportDir_.string();
    if (!rejection) {
        const auto bounds = hooks_.bounds ? *hooks_.bounds
                                          : MaintenanceSupportPathValidation::processBounds(config_->isRunningTests());
        rejection = MaintenanceSupportPathValidation::rejectionReason(
            appSupportDir_, Constants::App::supportFolderName, bounds);
    }
    if (rejection) {
        const auto message = MaintenanceSupportPathValidation::logMessage(*rejection, path);
        logError(message);
        throw MaintenanceCleanupError(message);
    }

    bool cancelled = concurrency::isCancelled();
    if (!cancelled) {
        try {
            co_await hooks_.clock->sleep(500ms);
        } catch (const concurrency::CancellationError&) {
            cancelled = true;
        }
    }
    if (cancelled || concurrency::isCancelled()) {
        logWarning(cancelledMessage);
        throw MaintenanceCleanupError(cancelledMessage);
    }

    // From here on the removal runs to its end.
    if (hooks_.stopWriters) hooks_.stopWriters();
    if (hooks_.closeHistory) {
        auto closing = hooks_.closeHistory();
        co_await std::move(closing);
    }
    if (hooks_.shutdownLogger) {
        hooks_.shutdownLogger();
    } else {
        VLog::shared()->shutdown();
    }
    loggerIsShutDown_ = true;

    std::error_code error;
    if (!fs::exists(fs::symlink_status(appSupportDir_, error))) co_return;
    // Thousands of files and gigabytes of models: off the main actor, which
    // the coroutine comes back to afterwards.
    co_await concurrency::switchTo(concurrency::ioExecutor());
    std::optional<std::string> failure;
    try {
        // Removes a link as a link and never descends through one.
        files_->removeItem(appSupportDir_);
    } catch (const std::exception& removal) {
        failure = "Failed during final cleanup: " + std::string(removal.what());
    }
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    if (failure) {
        logError(*failure);
        throw MaintenanceCleanupError(*failure);
    }
}

void MaintenanceManager::cleanupClipboardSnapshots() {
    // The cache folder holds them now; the temporary folder did before.
    for (const auto& base : {cacheDirectory_, temporaryDirectory_}) {
        const fs::path folder = base / std::string(Constants::Clipboard::tempDirectoryName);
        try {
            if (!files_->fileExists(folder.string())) continue;
            files_->removeItem(folder);
        } catch (const std::exception& error) {
            vlog_.error(std::string("Maintenance: Failed to cleanup clipboard snapshots: ") + error.what());
        }
    }
}

} // namespace voxlet::app
