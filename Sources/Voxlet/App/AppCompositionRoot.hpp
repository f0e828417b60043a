#pragma once

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Lifecycle/AudioSessionClient.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"

#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Foundation/HUDPosition.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {
class AudioDeviceManager;
class AudioEngine;
class AudioEngining;
class Config;
class DatabaseManager;
class ModelManager;
class Updater;
} // namespace voxlet

namespace voxlet::app {

class AppHUDServicing;
class AppLifecycleManager;
class ClipboardService;
class DesktopServices;
class DesktopWorkspace;
class FeedbackService;
class HotKeyRoutes;
class SessionRoutesState;
class MaintenanceManager;
class TextExtractionService;

// Builds, once per process, every long-lived object of the program and the
// core, keeps them in one graph and binds the dependency clients to it. The
// only place where concrete services are chosen. Main actor throughout.
class AppCompositionRoot {
public:
    // The live object graph; nothing in it is released before the process ends.
    struct Instances {
        // Whether the process runs under tests: what the graph's Config was
        // made with, handed to everything below that asks.
        bool isRunningTests = false;
        std::shared_ptr<Config> config;
        std::shared_ptr<AppHUDServicing> hudService;
        std::shared_ptr<AudioDeviceManager> audioDeviceManager;
        std::shared_ptr<AudioEngine> audioEngine;
        std::shared_ptr<ModelManager> modelManager;
        std::shared_ptr<DatabaseManager> databaseManager;
        std::shared_ptr<FeedbackService> feedbackService;
        std::shared_ptr<AppLifecycleManager> appLifecycleManager;
        std::shared_ptr<MaintenanceManager> maintenanceManager;
        std::shared_ptr<Updater> updater;
        // Owned by `desktop`, which lives as long.
        TextExtractionService* textExtractionService = nullptr;
        ClipboardService* clipboardService = nullptr;

        // The session's routes, read once at start and again when the
        // desktop changes: handed to every desktop layer and reading below.
        std::shared_ptr<SessionRoutesState> routes;
        // This desktop's layers under the services: the clipboard, posted
        // keys and AT-SPI; the workspace the alerts open links with; the hot
        // keys on every road of the session.
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<DesktopWorkspace> workspace;
        std::shared_ptr<HotKeyRoutes> hotKeys;
        AudioSessionClient audioSession;
    };

    // What a graph may be built over besides the defaults: the program
    // passes the database path and whether it runs under tests (the process
    // entry asks once); the journey tests their own settings, models and
    // logger.
    struct Options {
        std::string historyDatabasePath;
        bool isRunningTests = false;                  // for the Config made when none is given
        std::shared_ptr<Config> config;               // none: Config::makeShared(isRunningTests)
        VLogClient vlog = VLogClient::live();
        std::shared_ptr<AppHUDServicing> hudService;  // none: the overlay, or without a display the log
        std::optional<std::filesystem::path> modelsDir;     // none: the settings' models folder
        std::optional<std::filesystem::path> voiceIndexURL; // none: the bundled index
        bool enableNetworkMonitoring = true;
        std::shared_ptr<SessionRoutesState> routes; // none: the session's, read now
    };

    static Instances makeLive(const std::string& historyDatabasePath);
    static Instances makeLive(const Options& options);

    // makeLive, registers the graph, then prepares the container's
    // process-wide values once: the feedback service, the graph's clients,
    // an immediate clock under tests, then `additionalConfiguration`.
    using AdditionalConfiguration = std::function<void(const Instances&, DependencyValues&)>;
    static void installLive(const std::string& historyDatabasePath, const AdditionalConfiguration& additionalConfiguration);
    static void installLive(const Options& options, const AdditionalConfiguration& additionalConfiguration);

    // What the maintenance manager reaches beyond the settings: the
    // autostart entry for launch at login (of a test run when
    // `isRunningTests`), and the downloads, the audio engine and the history
    // to stop and close before the support folder goes.
    static MaintenanceManager::Hooks maintenanceHooks(bool isRunningTests, std::weak_ptr<ModelManager> modelManager,
                                                      std::weak_ptr<AudioEngine> audioEngine, VLogClient vlog,
                                                      std::weak_ptr<DatabaseManager> database = {});

    // Binds the graph-backed clients, in their one order (the settings and
    // the launch arguments among them).
    static void wireLiveClients(const Instances& instances, DependencyValues& values);

    // The registered graph; stops the program with the message below when no
    // graph is registered. `file` and `line` are the caller's.
    static const Instances& liveValueInstances(const char* file, int line);
    static bool hasRegisteredInstances();

    // At the process's end, after the event loop: the graph's own loops on
    // the I/O executor (the model manager's network watch, its pre-warmer)
    // stop, so the core's services can stop after them. Nothing is released.
    static void endBackgroundWork();

    // The HUD's placement: "bottom" at the bottom, anything else at the top.
    static HUDPosition hudPosition(const std::string& storedValue);
    // The updater's question whether audio is busy: recording, transcribing
    // or speaking; a gone engine is not busy.
    static std::function<bool()> audioBusyTest(std::weak_ptr<AudioEngining> engine);
    // Shows a HUD event on the service while it exists.
    static std::function<void(HUDEvent, std::optional<std::string>)> hudPresenter(std::weak_ptr<AppHUDServicing> hud);
    // The handler of a data folder that cannot be written: the `error`
    // notice with the problem's message, shown on the main actor.
    static std::function<void(const std::string&)>
    dataFolderNotice(std::function<void(HUDEvent, std::optional<std::string>)> present);
};

// The fatal message, with the caller's file and line.
std::string unregisteredInstancesMessage(const char* file, int line);

} // namespace voxlet::app
