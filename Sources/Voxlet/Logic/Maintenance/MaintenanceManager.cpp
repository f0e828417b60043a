#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"
#include "VoxletCore/Platform/SettingsStoreLastWrite.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

namespace voxlet::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Stage = MaintenanceCleanupError::Stage;

constexpr const char* cancelledMessage = "Cleanup cancelled before deleting app support";

std::string quoted(const fs::path& item) { return "\u201c" + item.string() + "\u201d"; }

std::string mountMessage(Stage stage, const fs::path& item) {
    const std::string done = stage == Stage::nothingChanged ? "Nothing was erased or reset: "
                                                            : "Your settings were reset, but nothing was erased: ";
    return done + quoted(item) + " in Voxlet\u2019s data folder is another file system. Unmount it, then try again.";
}

// The first folder below `root` (relative to it) that belongs to another
// file system than `root`: another device or another mount of the same one.
// Links are not followed. None when there is none or `root` is missing.
std::optional<fs::path> firstFolderOnAnotherFileSystem(const fs::path& root) {
    struct FileSystemID {
        std::uint64_t device = 0;
        std::uint64_t mount = 0;
        bool operator==(const FileSystemID&) const = default;
    };
    auto identify = [](const fs::path& path) -> std::optional<FileSystemID> {
        struct statx info {};
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &info) != 0) {
            return std::nullopt;
        }
        if (!S_ISDIR(info.stx_mode)) return std::nullopt;
        const std::uint64_t device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
        return FileSystemID{device, (info.stx_mask & STATX_MNT_ID) ? info.stx_mnt_id : 0};
    };
    const auto home = identify(root);
    if (!home) return std::nullopt;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        if (!walk->is_directory(error) || walk->is_symlink(error)) continue;
        const auto here = identify(walk->path());
        if (here && !(*here == *home)) return walk->path().lexically_relative(root);
    }
    return std::nullopt;
}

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
    if (hooks_.removeDesktopShortcuts) hooks_.removeDesktopShortcuts();
    clearStore();
}

void MaintenanceManager::clearStore() {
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
    // Every check comes before the first change, so a refusal leaves the
    // settings and the data as they were.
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
        throw MaintenanceCleanupError(Stage::nothingChanged, message,
                                      "Nothing was erased or reset: this folder does not look like Voxlet\u2019s own "
                                      "data folder.");
    }
    co_await refuseMountsInside(Stage::nothingChanged);

    if (hooks_.disableLoginItem) hooks_.disableLoginItem();
    clearSettings();
    config_->resetToDefaults();
    // The file holds the reset (and the defaults the reload wrote back)
    // before anything is removed. Its write and fsync take tens of
    // milliseconds on a busy disk: not on the main actor.
    co_await concurrency::switchTo(concurrency::ioExecutor());
    defaults_.synchronize();
    co_await concurrency::switchTo(concurrency::MainActor::executor());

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
        throw MaintenanceCleanupError(Stage::settingsReset, cancelledMessage,
                                      "Your settings were reset to their defaults. Models, history and logs were "
                                      "kept.");
    }
    // A mount made during the wait.
    co_await refuseMountsInside(Stage::settingsReset);

    // From here on the removal runs to its end.
    if (hooks_.stopWriters) hooks_.stopWriters();
    if (hooks_.closeHistory) {
        auto closing = hooks_.closeHistory();
        co_await std::move(closing);
    }
    // The settings file holds the reset once more (what the running program
    // wrote back during the wait is cleared again) and is then written no
    // more: what the program still sets before it quits stays in memory, so
    // the next start is a first run.
    clearStore();
    config_->resetToDefaults();
    co_await concurrency::switchTo(concurrency::ioExecutor());
    const bool settingsWritten = finishWriting(defaults_);
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    if (!settingsWritten) logError("Failed to write the reset settings");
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
        throw MaintenanceCleanupError(Stage::writersStopped, *failure,
                                      "Your settings were reset and Voxlet stopped its work, but some of its data "
                                      "could not be erased. Quit Voxlet and open it again, then erase all data once "
                                      "more.");
    }
}

concurrency::Task<void> MaintenanceManager::refuseMountsInside(MaintenanceCleanupError::Stage stage) {
    co_await concurrency::switchTo(concurrency::ioExecutor());
    const auto mounted = firstFolderOnAnotherFileSystem(appSupportDir_);
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    if (!mounted) co_return;
    const std::string message = "Cleanup aborted: " + (appSupportDir_ / *mounted).string() +
                                " is another file system inside appSupportDir";
    logError(message);
    throw MaintenanceCleanupError(stage, message, mountMessage(stage, *mounted));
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
