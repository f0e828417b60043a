#pragma once

#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceSupportPathValidation.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace voxlet {
class Config;
class FileManagerProviding;
class SettingsStore;
} // namespace voxlet

namespace voxlet::app {

// A removal of the local data that did not happen or did not finish; what()
// is the line the log got (without the "Maintenance: " prefix).
class MaintenanceCleanupError : public std::runtime_error {
public:
    // How far the removal had gone when it stopped.
    enum class Stage {
        nothingChanged, // refused before any change
        settingsReset,  // the settings were reset; no data was touched
        writersStopped, // past the point of no return: what writes there and the logger are stopped
    };

    MaintenanceCleanupError(Stage stage, const std::string& logLine, std::string userMessage)
        : std::runtime_error(logLine), stage_(stage), userMessage_(std::move(userMessage)) {}

    Stage stage() const noexcept { return stage_; }
    // What the user is told: what was reset and what stopped it, without paths.
    const std::string& userMessage() const noexcept { return userMessage_; }
    // The program stopped its own work and needs to be started again.
    bool needsRestart() const noexcept { return stage_ == Stage::writersStopped; }

private:
    Stage stage_;
    std::string userMessage_;
};

// The program's house-keeping over the settings object's folders. Made once
// by the composition root; takes the support folder, its settings store and
// the temporary folder from the settings object when it is made. Used on
// the main actor.
class MaintenanceManager {
public:
    // What the manager reaches beyond the settings object. Every closure
    // left empty does nothing.
    struct Hooks {
        // Switches launch at login off (removes the autostart entry).
        std::function<void()> disableLoginItem;
        // Removes the desktop's shortcuts Voxlet wrote (its hot keys as
        // custom shortcuts of the desktop).
        std::function<void()> removeDesktopShortcuts;
        // Stops everything that writes into the support folder: downloads,
        // the audio engine. Called before the logger shuts down.
        std::function<void()> stopWriters;
        // Closes the history database in the support folder; awaited after
        // stopWriters, before the logger shuts down.
        std::function<concurrency::Task<void>()> closeHistory;
        // Flushes and closes the log files; none: the process-wide logger's.
        std::function<void()> shutdownLogger;
        // The removal's short wait; none: the continuous clock.
        std::shared_ptr<concurrency::Clock> clock;
        // What the support folder is checked against; none: this process's
        // (of a test run when the settings object was made for one).
        std::optional<MaintenanceSupportPathValidation::Bounds> bounds;
    };

    // `files` defaults to the live file manager.
    MaintenanceManager(std::shared_ptr<Config> config, VLogClient vlog, FileManagerProviding* files = nullptr,
                       Hooks hooks = {});

    const std::filesystem::path& appSupportDir() const { return appSupportDir_; }
    const std::filesystem::path& temporaryDirectory() const { return temporaryDirectory_; }

    // Launch at login off, every key of the settings store removed,
    // "hasCompletedSetup" stored false, the store written, then every
    // setting reloaded, so each shows its default.
    void resetSettings();

    // First the checks, before anything is changed: the support folder is
    // refused by `rejection` (else by the guard), or when a folder inside it
    // belongs to another file system (a mount is never entered). Then launch
    // at login off and the settings reset (the settings file written on the
    // I/O executor, after the reload); then, unless the task is cancelled
    // before or during a 0.5 s wait or a mount appeared meanwhile: what
    // writes there stopped, the history closed, the settings reset once more
    // and their file written for the last time in this run (later settings
    // stay in memory), the logger shut down and the folder removed on the
    // I/O executor, so a large folder never holds up
    // the main actor (a link in it is removed as a link). A refusal, a
    // cancellation and a failed removal are logged and thrown as
    // MaintenanceCleanupError, whose stage says what was already done; lines
    // after the logger's shutdown go to standard error.
    concurrency::Task<void>
    fullCleanupApplyingSupportPathGuard(std::optional<MaintenanceSupportPathValidation::RejectionReason> rejection);
    concurrency::Task<void> fullCleanup() { return fullCleanupApplyingSupportPathGuard(std::nullopt); }

    // Removes "ClipboardSnapshots" in the cache folder, and the one earlier
    // versions kept in the temporary folder, with everything in them, when
    // something is there. A failure is logged at level error,
    // "Maintenance: Failed to cleanup clipboard snapshots: <error>", and not
    // reported.
    void cleanupClipboardSnapshots();

private:
    // Throws MaintenanceCleanupError at `stage` when a folder inside the
    // support folder belongs to another file system.
    concurrency::Task<void> refuseMountsInside(MaintenanceCleanupError::Stage stage);
    // resetSettings without writing the file.
    void clearSettings();
    // Every key of the store removed and "hasCompletedSetup" stored false.
    void clearStore();
    void logError(const std::string& message);
    void logWarning(const std::string& message);

    std::shared_ptr<Config> config_;
    std::filesystem::path appSupportDir_;
    SettingsStore& defaults_;
    std::filesystem::path temporaryDirectory_;
    std::filesystem::path cacheDirectory_;
    VLogClient vlog_;
    FileManagerProviding* files_;
    Hooks hooks_;
    bool loggerIsShutDown_ = false;
};

} // namespace voxlet::app
