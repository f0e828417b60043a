#include "Voxlet/App/AppCompositionRoot.hpp"

#include "Voxlet/App/AppShortcutRegistration.hpp"

// Before any Qt header: its `signals` keyword would rename a parameter here.
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include "Voxlet/App/NotificationHUDService.hpp"
#include "Voxlet/Desktop/AutostartEntry.hpp"
#include "Voxlet/App/PermissionClientLive.hpp"
#include "Voxlet/Desktop/DesktopWorkspace.hpp"
#include "Voxlet/Desktop/Routes/DesktopServices.hpp"
#include "Voxlet/Desktop/Routes/DesktopShortcuts.hpp"
#include "Voxlet/Desktop/Routes/HotKeyRoutes.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Logic/Composable/ContinuousClockKey.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/AudioDeviceClient.hpp"
#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"
#include "Voxlet/Logic/Dependencies/ClipboardClient.hpp"
#include "Voxlet/Logic/Dependencies/DatabaseClient.hpp"
#include "Voxlet/Logic/Dependencies/HUDClient.hpp"
#include "Voxlet/Logic/Dependencies/LaunchArgumentsClient.hpp"
#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/Logic/Dependencies/ModelManagerClient.hpp"
#include "Voxlet/Logic/Dependencies/SessionFeedbackSoundClient.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"
#include "Voxlet/Logic/HUD/AppHUDServicing.hpp"
#include "Voxlet/Logic/HUD/LoggingHUDService.hpp"
#include "Voxlet/Logic/Help/HelpClient.hpp"
#include "Voxlet/Logic/Lifecycle/AppLifecycleManager.hpp"
#include "Voxlet/Logic/Session/FeedbackServiceKey.hpp"
#include "Voxlet/Logic/Session/TextExtractionClient.hpp"
#include "Voxlet/Logic/About/BundleResourceStringClient.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"
#include "Voxlet/UI/Session/AlertFeedbackService.hpp"
#include "Voxlet/UI/HUD/HUDService.hpp"
#include "Voxlet/UI/Permissions/PermissionGuidancePresentation.hpp"
#include "Voxlet/UI/Lifecycle/QtApplicationWindows.hpp"
#include "Voxlet/UI/Updates/UpdateCheckAlert.hpp"

#include "VoxletCore/Audio/AudioDeviceManager.hpp"
#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Audio/PulseAudioHardwareProvider.hpp"
#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/DataFolderProblem.hpp"
#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/Updater.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Recognition/RealWhisperPrewarmer.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/ImmediateClock.hpp"
#include "Concurrency/MainActor.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace voxlet::app {

namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Set once by installLive and never cleared, nor destroyed: the graph's Qt
// and X11 parts must not be torn down after the application object is gone.
std::optional<AppCompositionRoot::Instances>& registeredInstances() {
    static auto* instances = new std::optional<AppCompositionRoot::Instances>();
    return *instances;
}

struct AudioStack {
    std::shared_ptr<ModelManager> modelManager;
    std::shared_ptr<AudioDeviceManager> audioDeviceManager;
    std::shared_ptr<AudioEngine> audioEngine;
};

using HUDPresenter = std::function<void(HUDEvent, std::optional<std::string>)>;

// The overlay where there is a display to show it on; else the notices stay
// in the log, and the log says so once.
std::shared_ptr<AppHUDServicing> makeHUDService(const std::shared_ptr<Config>& config, const VLogClient& vlog) {
    // Qt's own wayland platform (no XWayland): a window there takes the
    // focus and cannot be placed, so the notices go to the desktop's
    // notification service instead of an overlay.
    if (QGuiApplication::platformName() == QStringLiteral("wayland")) {
        vlog.info("AppCompositionRoot: No XWayland for the overlay; its notices go to the notification service");
        return std::make_shared<NotificationHUDService>(vlog);
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen()) {
        HUDService::Options hud;
        hud.enableVisualAlerts = [config] { return config->enableVisualAlerts.get(); };
        hud.hudPosition = [config] { return AppCompositionRoot::hudPosition(config->hudPosition.get()); };
        hud.clock = std::make_shared<concurrency::ContinuousClock>();
        hud.log = vlog;
        return HUDService::make(std::move(hud));
    }
    vlog.warning("AppCompositionRoot: No display for the overlay; its notices go to the log");
    return std::make_shared<LoggingHUDService>(vlog);
}

// `isRunningTests` is the graph's answer (Instances::isRunningTests).
AudioStack makeAudioStack(const AppCompositionRoot::Options& options, const std::shared_ptr<Config>& config,
                          bool isRunningTests, const HUDPresenter& presentHUD, const AudioSessionClient& audioSession) {
    const auto clock = std::make_shared<concurrency::ContinuousClock>();

    ModelManager::Options modelOptions;
    modelOptions.modelsDir = options.modelsDir;
    modelOptions.config = config;
    modelOptions.enableNetworkMonitoring = options.enableNetworkMonitoring;
    modelOptions.clock = clock;
    modelOptions.diskSpacePolicy = ModelDiskSpacePolicy(536870912, 2.0);
    modelOptions.presentModelSyncHUD = presentHUD;
    modelOptions.voiceIndexURL = options.voiceIndexURL;
    modelOptions.isRunningTests = isRunningTests;
    auto modelManager = ModelManager::make(std::move(modelOptions));

    auto deviceManager = AudioDeviceManager::make(std::make_shared<PulseAudioHardwareProvider>(), clock, presentHUD);

    std::weak_ptr<ModelManager> weakManager = modelManager;
    auto prewarmer = RealWhisperPrewarmer::make(
        config, [weakManager](bool useCoreML, std::string modelID) -> concurrency::Task<void> {
            if (auto manager = weakManager.lock()) co_await manager->setCoreMLPathEnabled(useCoreML, std::move(modelID));
        },
        isRunningTests);
    modelManager->setWhisperPrewarmer(prewarmer);

    // The sound server's graph and the speech player are handed in here; the
    // synthesiser and the recognition engine load on demand.
    auto engine = std::make_shared<AudioEngine>(deviceManager, nullptr, std::make_shared<RealSystemAudioEngine>(),
                                                std::make_shared<AudioPlayerNode>(),
                                                std::make_shared<RealShellCommandProvider>(), nullptr, config, clock,
                                                AudioSessionClient::nowPlayingHandling(audioSession), prewarmer);
    return {std::move(modelManager), std::move(deviceManager), std::move(engine)};
}

// Where the portal's grant of the keyboard is kept across starts.
std::filesystem::path portalGrantFile(Config& config) { return config.appSupportDir() / "RemoteDesktopGrant"; }

// Each new reading of the session's routes, and each change of what the run
// learned, in the log: the lines voxlet-permissions prints for the same value.
std::function<void(const SessionRoutes&)> logRoutes(std::uint64_t generation) {
    const auto began = std::chrono::steady_clock::now();
    auto logged = std::make_shared<std::uint64_t>(generation);
    return [began, logged](const SessionRoutes& routes) {
        for (const auto& line : routes.lines()) vlog(VLogLevel::info, "Session: {}", line);
        if (routes.probe.busRead && *logged == 0) {
            *logged = 1;
            const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began);
            vlog(VLogLevel::info, "Session: probe read in {:.1f} ms", elapsed.count());
        }
    };
}

} // namespace

std::string unregisteredInstancesMessage(const char* file, int line) {
    return fmt::format("AppCompositionRoot.registeredInstances is unset; call installLive/prepareRuntimeDependencies "
                       "before resolving live dependency keys ({}:{}).",
                       file, line);
}

HUDPosition AppCompositionRoot::hudPosition(const std::string& storedValue) {
    return HUDPosition::fromRawValue(storedValue).value_or(HUDPosition::top);
}

std::function<bool()> AppCompositionRoot::audioBusyTest(std::weak_ptr<AudioEngining> engine) {
    return [engine = std::move(engine)] {
        const auto live = engine.lock();
        return live && (live->isRecording() || live->isTranscribing() || live->isPlaying());
    };
}

std::function<void(HUDEvent, std::optional<std::string>)>
AppCompositionRoot::hudPresenter(std::weak_ptr<AppHUDServicing> hud) {
    return [hud = std::move(hud)](HUDEvent event, std::optional<std::string> detail) {
        if (auto service = hud.lock()) service->show(event, detail);
    };
}

std::function<void(const std::string&)>
AppCompositionRoot::dataFolderNotice(std::function<void(HUDEvent, std::optional<std::string>)> present) {
    return [present = std::move(present)](const std::string& message) {
        concurrency::MainActor::executor().post([present, message] { present(HUDEvent::error, message); });
    };
}

namespace {

// A free coroutine: its frame owns the pointer.
concurrency::Task<void> closeHistory(std::weak_ptr<DatabaseManager> database) {
    if (auto history = database.lock()) co_await history->close();
}

} // namespace

MaintenanceManager::Hooks AppCompositionRoot::maintenanceHooks(bool isRunningTests,
                                                               std::weak_ptr<ModelManager> modelManager,
                                                               std::weak_ptr<AudioEngine> audioEngine, VLogClient vlog,
                                                               std::weak_ptr<DatabaseManager> database) {
    MaintenanceManager::Hooks hooks;
    hooks.disableLoginItem = [vlog, isRunningTests] {
        const auto entry = AutostartEntry::path(isRunningTests);
        if (!entry) return;
        try {
            AutostartEntry::setEnabled(*entry, false, MainBundle::executablePath());
        } catch (const std::exception& error) {
            vlog.error(std::string("Maintenance: ") + error.what());
        }
    };
    // A test run never touches the desktop's shortcuts (they are the
    // session's, not the test's folders').
    if (!isRunningTests) hooks.removeDesktopShortcuts = [] { DesktopShortcuts::remove(); };
    // What writes into the support folder stops before it goes.
    hooks.stopWriters = [modelManager = std::move(modelManager), audioEngine = std::move(audioEngine)] {
        if (auto manager = modelManager.lock()) manager->cancelDownloads();
        if (auto engine = audioEngine.lock()) engine->stop();
    };
    hooks.closeHistory = [database = std::move(database)] { return closeHistory(database); };
    return hooks;
}

AppCompositionRoot::Instances AppCompositionRoot::makeLive(const std::string& historyDatabasePath) {
    Options options;
    options.historyDatabasePath = historyDatabasePath;
    return makeLive(options);
}

AppCompositionRoot::Instances AppCompositionRoot::makeLive(const Options& options) {
    Instances instances;
    instances.config = options.config ? options.config : Config::makeShared(options.isRunningTests);
    instances.isRunningTests = instances.config->isRunningTests();
    const auto& config = instances.config;

    instances.hudService = options.hudService ? options.hudService : makeHUDService(config, options.vlog);
    const auto presentHUD = hudPresenter(instances.hudService);
    // A log or history the data folder did not take, before now or later,
    // is said once as a notice (and was said on standard error).
    DataFolderProblem::setHandler(dataFolderNotice(presentHUD));

    instances.databaseManager = DatabaseManager::recovering(options.historyDatabasePath);

    instances.audioSession = AudioSessionClient::live();
    auto stack = makeAudioStack(options, config, instances.isRunningTests, presentHUD, instances.audioSession);
    instances.modelManager = std::move(stack.modelManager);
    instances.audioDeviceManager = std::move(stack.audioDeviceManager);
    instances.audioEngine = std::move(stack.audioEngine);

    instances.workspace = std::make_shared<DesktopWorkspace>();
    instances.feedbackService = std::make_shared<AlertFeedbackService>(*instances.workspace);

    // The session's routes: one value every consumer below is handed, its
    // bus questions read off the main thread.
    instances.routes = options.routes ? options.routes : SessionRoutesState::live();
    instances.routes->subscribe(logRoutes(instances.routes->generation()));
    // The text capture and the clipboard need an X11 session or a Wayland
    // one (with XWayland or without); the program runs on nothing else.
    DesktopServices::Options desktopOptions;
    desktopOptions.snapshotBase = config->cacheDirectory();
    desktopOptions.portalGrantFile = portalGrantFile(*config);
    desktopOptions.accessibilityGuidance = [](WorkspaceProviding& workspace) {
        PermissionGuidancePresentation::presentAccessibilityAlert(workspace, runAlertModally);
    };
    instances.desktop = DesktopServices::make(instances.routes, std::move(desktopOptions));
    if (!instances.desktop) {
        throw std::runtime_error("Voxlet needs an X11 session (DISPLAY is unset or the server cannot be reached)");
    }
    instances.textExtractionService = &instances.desktop->textExtraction();
    instances.clipboardService = &instances.desktop->clipboard();
    instances.hotKeys = std::make_shared<HotKeyRoutes>(instances.routes, instances.desktop->x11(), config->defaults());

    instances.appLifecycleManager =
        std::make_shared<AppLifecycleManager>(options.vlog, std::make_shared<QtApplicationWindows>(),
                                              AppLifecycleManager::RunDetection::live(instances.isRunningTests));
    auto maintenanceHooks = AppCompositionRoot::maintenanceHooks(instances.isRunningTests, instances.modelManager,
                                                                 instances.audioEngine, options.vlog,
                                                                 instances.databaseManager);
    // A reset forgets the portal's grant too: the next key asks the desktop
    // again.
    maintenanceHooks.removeDesktopShortcuts = [remove = std::move(maintenanceHooks.removeDesktopShortcuts),
                                               grant = portalGrantFile(*config)] {
        if (remove) remove();
        std::error_code ignored;
        std::filesystem::remove(grant, ignored);
    };
    instances.maintenanceManager =
        std::make_shared<MaintenanceManager>(config, options.vlog, nullptr, std::move(maintenanceHooks));
    // The answer to a check the user asked for comes from the checker's
    // thread; its window is shown on the main thread.
    auto showUserCheckResult = [](const UpdateCheckResult& result) {
        concurrency::MainActor::executor().post(
            [result] { UpdateCheckAlert::show(result, Constants::App::version()); });
    };
    instances.updater = std::make_shared<Updater>(config, audioBusyTest(instances.audioEngine),
                                                  Updater::defaultControllerFactory(config, showUserCheckResult),
                                                  instances.isRunningTests);
    return instances;
}

void AppCompositionRoot::wireLiveClients(const Instances& instances, DependencyValues& values) {
    values.set<SettingsClient>(SettingsClient::live(instances.config));
    values.set<LaunchArgumentsClient>(LaunchArgumentsClient::live(instances.isRunningTests));
    values.set<ModelManagerClient>(ModelManagerClient::live(instances.modelManager));
    values.set<AudioEngineClient>(AudioEngineClient::live(instances.audioEngine));
    values.set<DatabaseClient>(DatabaseClient::live(instances.databaseManager));
    values.set<AudioDeviceClient>(AudioDeviceClient::live(instances.audioDeviceManager));
    values.set<AppLifecycleClient>(AppLifecycleClient::live(instances.appLifecycleManager));
    values.set<MaintenanceClient>(MaintenanceClient::live(instances.maintenanceManager));
    values.set<SessionFeedbackSoundClient>(SessionFeedbackSoundClient::live(instances.config));
    values.set<HUDClient>(HUDClient::live(instances.hudService));
    values.set<UpdatesClient>(UpdatesClient::live(instances.updater));
    values.set<ClipboardClient>(ClipboardClient::live(*instances.clipboardService));
    values.set<TextExtractionClient>(TextExtractionClient::live(*instances.textExtractionService));
    values.set<BundleResourceStringClient>(BundleResourceStringClient::live(values.get<VLogClient>()));
    values.set<AudioSessionClient>(instances.audioSession);
    values.set<HelpClient>(HelpClient::live(instances.config));
    values.set<PermissionClient>(PermissionClient::live(livePermissionParts(instances.routes)));
}

void AppCompositionRoot::installLive(const std::string& historyDatabasePath,
                                     const AdditionalConfiguration& additionalConfiguration) {
    Options options;
    options.historyDatabasePath = historyDatabasePath;
    installLive(options, additionalConfiguration);
}

void AppCompositionRoot::installLive(const Options& options, const AdditionalConfiguration& additionalConfiguration) {
    auto instances = makeLive(options);
    {
        std::lock_guard lock(registryMutex());
        registeredInstances() = instances;
    }
    prepareDependencies([&](DependencyValues& values) {
        values.set<FeedbackServiceKey>(instances.feedbackService);
        wireLiveClients(instances, values);
        if (instances.isRunningTests) {
            values.set<ContinuousClockKey>(std::make_shared<concurrency::ImmediateClock>());
        }
        if (additionalConfiguration) additionalConfiguration(instances, values);
    });
}

void AppCompositionRoot::endBackgroundWork() {
    std::optional<Instances> instances;
    {
        std::lock_guard lock(registryMutex());
        instances = registeredInstances();
    }
    if (instances && instances->modelManager) instances->modelManager->shutdown();
    // What the program serves on CLIPBOARD outlives it with a clipboard
    // manager, when one runs.
    if (instances && instances->desktop) instances->desktop->handOverClipboard();
}

bool AppCompositionRoot::hasRegisteredInstances() {
    std::lock_guard lock(registryMutex());
    return registeredInstances().has_value();
}

const AppCompositionRoot::Instances& AppCompositionRoot::liveValueInstances(const char* file, int line) {
    {
        std::lock_guard lock(registryMutex());
        if (registeredInstances()) return *registeredInstances();
    }
    const auto message = unregisteredInstancesMessage(file, line);
    std::fprintf(stderr, "%s: %s\n", __FILE__, message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace voxlet::app
