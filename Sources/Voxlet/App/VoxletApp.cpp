// Before any Qt header: Qt's `signals` keyword would rename a parameter there.
#include "VoxletCore/Foundation/Constants.hpp"

#include "Voxlet/App/VoxletApp.hpp"

#include "Voxlet/App/AppShortcutRegistration.hpp"
#include "Voxlet/App/AppWindows.hpp"
#include "Voxlet/App/LaunchReadiness.hpp"
#include "Voxlet/App/ProcessTextIntent.hpp"
#include "Voxlet/App/SetupWindowLive.hpp"
#include "Voxlet/App/ShutdownWatchdog.hpp"
#include "Voxlet/Desktop/Routes/DesktopServices.hpp"
#include "Voxlet/Desktop/HotKeyReadings.hpp"
#include "Voxlet/Desktop/Routes/HotKeyRoutes.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"
#include "Voxlet/Desktop/VoxletDBusService.hpp"
#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/FinishedStream.hpp"
#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"
#include "Voxlet/Logic/Dependencies/SetupWindowClient.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutClient.hpp"
#include "Voxlet/Logic/Lifecycle/LaunchAtLoginClient.hpp"
#include "Voxlet/Logic/Session/AppSessionClient.hpp"
#include "Voxlet/UI/General/GeneralSettingsView.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"
#include "Voxlet/UI/ReduceMotion.hpp"
#include "Voxlet/UI/App/TrayMenu.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/TimingMarks.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/MainActor.hpp"

#include <QApplication>
#include <QClipboard>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QGuiApplication>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <system_error>

namespace voxlet::app {

namespace {

// The first call hands out the stream made at start (it holds what was
// yielded before anyone read); later calls register a fresh one.
template <class Stream>
std::function<Stream()> streamSource(std::shared_ptr<std::optional<Stream>> initial, std::function<Stream()> fresh) {
    return [initial = std::move(initial), fresh = std::move(fresh)]() -> Stream {
        if (*initial) {
            Stream stream = std::move(**initial);
            initial->reset();
            return stream;
        }
        return fresh();
    };
}

// The program's setup window, while the application object exists.
SetupWindowLive* liveSetupWindow = nullptr;

// The routes' need of the launch readiness: the session's reading, bus
// questions included (they wait for a portal the bus is still starting), so
// it is waited for off the GUI thread.
void completeRoutesWhenRead(std::shared_ptr<SessionRoutesState> routes, std::weak_ptr<LaunchReadiness> readiness) {
    concurrency::ioExecutor().post([routes = std::move(routes), readiness = std::move(readiness)] {
        routes->read();
        concurrency::MainActor::executor().post([readiness] {
            if (auto live = readiness.lock()) live->routesRead();
        });
    });
}

std::optional<std::string> clipboardText() {
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (text.isNull()) return std::nullopt;
    return text.toStdString();
}

} // namespace

std::string VoxletApp::historyDatabasePath() { return (Config::productionAppSupportDir() / "history.db").string(); }

AppCompositionRoot::AdditionalConfiguration VoxletApp::prepareRuntimeDependencies(
    std::shared_ptr<std::optional<RootStore>> store, AppDelegate* appDelegate,
    std::shared_ptr<std::optional<AppDelegate::DelegateEvents>> delegateEvents,
    std::shared_ptr<std::optional<AppDelegate::ShortcutEvents>> shortcutEvents,
    std::shared_ptr<std::optional<AppDelegate::ServiceEvents>> serviceEvents) {
    QPointer<AppDelegate> weakDelegate(appDelegate);
    return [=](const AppCompositionRoot::Instances& instances, DependencyValues& values) {
        std::weak_ptr<AudioEngine> engine = instances.audioEngine;
        appDelegate->onApplicationWillTerminate = [engine] {
            if (auto live = engine.lock()) {
                ShutdownWatchdog::shared().step("audio engine stop");
                live->stop();
                ShutdownWatchdog::shared().step("audio engine shutdown");
                live->shutdown();
            }
        };
        // Quit starts the bound on the program's end (the program's own, so
        // tests that terminate a client of their own are not bounded).
        auto lifecycle = values.get<AppLifecycleClient>();
        lifecycle.terminate = [terminate = lifecycle.terminate] {
            ShutdownWatchdog::shared().arm();
            terminate();
        };
        values.set<AppLifecycleClient>(std::move(lifecycle));
        values.set<LaunchAtLoginClient>(LaunchAtLoginClient::live(values.get<VLogClient>(), instances.isRunningTests));
        values.set<AppUIClient>(makeAppUIClient(appDelegate, instances.isRunningTests));
        values.set<SetupWindowClient>(SetupWindowLive::client(
            [store]() -> const SetupWindowLive::RootStore* { return *store ? &**store : nullptr; },
            [] { return liveSetupWindow; }));
        values.set<AppDelegateEventsClient>(AppDelegateEventsClient::live(streamSource<AppDelegate::DelegateEvents>(
            delegateEvents, [weakDelegate] {
                return weakDelegate ? weakDelegate->makeDelegateEvents() : finishedStream<AppDelegateEvent>();
            })));
        std::weak_ptr<HotKeyRoutes> hotKeys = instances.hotKeys;
        std::weak_ptr<DesktopServices> desktop = instances.desktop;
        values.set<AppShortcutClient>(AppShortcutClient::makeLive(
            streamSource<AppDelegate::ShortcutEvents>(
                shortcutEvents,
                [weakDelegate] {
                    return weakDelegate ? weakDelegate->makeShortcutEvents() : finishedStream<AppShortcutEvent>();
                }),
            // A hot key released after the delegate is gone publishes nothing.
            [weakDelegate, desktop](AppShortcutEvent event) {
                if (auto services = desktop.lock()) services->hotKeyFired();
                if (weakDelegate) weakDelegate->publishShortcut(event);
            },
            [hotKeys](std::function<void(AppShortcutEvent)> publish) {
                if (auto routes = hotKeys.lock()) AppShortcutRegistration::install(*routes, std::move(publish));
            }));
        values.set<AppServicesClient>(AppServicesClient::live(streamSource<AppDelegate::ServiceEvents>(
            serviceEvents, [weakDelegate] {
                return weakDelegate ? weakDelegate->makeServiceEvents() : finishedStream<AppServiceEvent>();
            })));
        values.set<AppSessionClient>(AppSessionClient::wireLive([store](AppSessionFeature::Action action) {
            if (!*store) return StoreTask{};
            return (*store)->send(AppFeature::appSession(std::move(action)));
        }));
    };
}

AppUIClient VoxletApp::makeAppUIClient(AppDelegate* appDelegate, bool isRunningTests) {
    QPointer<AppDelegate> weakDelegate(appDelegate);
    AppUIClient client = AppUIClient::live();
    const auto raiseSetup = client.bringSetupToFront;
    client.bringSetupToFront = [raiseSetup] { concurrency::MainActor::executor().post(raiseSetup); };
    client.openWindow = [weakDelegate](std::string identifier) {
        concurrency::MainActor::executor().post([weakDelegate, identifier = std::move(identifier)] {
            if (weakDelegate) weakDelegate->openWindow(identifier);
        });
    };
    client.activateApp = [isRunningTests](bool ignoringOtherApps) {
        activateAppIfAllowed(ignoringOtherApps, isRunningTests);
    };
    return client;
}

void VoxletApp::activateAppIfAllowed(bool ignoringOtherApps, bool isRunningTests) {
    if (isRunningTests && !Constants::App::isUITest()) return;
    concurrency::MainActor::executor().post([ignoringOtherApps] {
        // The window the user last had forward; X11 has no application to
        // activate, only a window.
        QWidget* front = QApplication::activeWindow();
        if (front == nullptr) {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && widget->isWindow() && !(widget->windowFlags() & Qt::ToolTip)) front = widget;
            }
        }
        if (front == nullptr) return;
        if (ignoringOtherApps) front->raise();
        front->activateWindow();
    });
}

VoxletApp::VoxletApp(AppCompositionRoot::Options options) : delegate_(std::make_unique<AppDelegate>()) {
    // The three streams, registered in the delegate at once.
    auto delegateEvents = std::make_shared<std::optional<AppDelegate::DelegateEvents>>(delegate_->makeDelegateEvents());
    auto shortcutEvents = std::make_shared<std::optional<AppDelegate::ShortcutEvents>>(delegate_->makeShortcutEvents());
    auto serviceEvents = std::make_shared<std::optional<AppDelegate::ServiceEvents>>(delegate_->makeServiceEvents());

    if (options.historyDatabasePath.empty()) options.historyDatabasePath = historyDatabasePath();
    AppCompositionRoot::installLive(
        options, prepareRuntimeDependencies(store_, delegate_.get(), delegateEvents, shortcutEvents, serviceEvents));
    *store_ = RootStore(AppFeature::State::initial(), AppFeature::body());
    isRunningTests_ = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__).isRunningTests;

    readiness_ = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__).readiness;
    watchModelsRead();
    completeRoutesWhenRead(AppCompositionRoot::liveValueInstances(__FILE__, __LINE__).routes, readiness_);

    // The bus's entries: the window request always, the Services entry and
    // the intent outside test runs (unless a test asks for the program as a
    // user runs it). Calls that came before wait until launching finished
    // and the program is ready for them: a command that started the program
    // is acted on with the models and routes known.
    delegate_->registerServicesProvider = [this] {
        if (bus_ == nullptr) return;
        VoxletDBusService::Handlers handlers;
        handlers.openSettings = [this] { windows_->showSettingsWindow(SettingsTab::general); };
        // The hot keys' command route, as their releases publish.
        handlers.toggleListen = [this] { publishCommand(AppShortcutEvent::listen); };
        handlers.readSelection = [this] { publishCommand(AppShortcutEvent::readSelection); };
        if (!isRunningTests_) {
            handlers.readSelectionFromService = [this](std::optional<std::string> text) {
                delegate_->readSelectionFromService(text);
            };
            handlers.processText = [](std::optional<std::string> text) {
                ProcessTextIntent{std::move(text)}.perform(clipboardText);
            };
        }
        // The readiness outlives this object (it is the graph's).
        readiness_->whenReady([self = QPointer<VoxletApp>(this), handlers = std::move(handlers)]() mutable {
            if (!self || self->bus_ == nullptr) return;
            VLogClient::live().info("VoxletApp: Ready for commands (settings, models and routes read; " +
                                    std::to_string(self->bus_->waitingCount()) + " waited)");
            self->bus_->setHandlers(std::move(handlers));
        });
    };

    windows_ = std::make_unique<AppWindows>();
    {
        const auto& instances = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__);
        SettingsWindow::Pages pages;
        pages.generalDesktop = [config = instances.config, routes = instances.routes] {
            return GeneralSettingsView::Desktop::live(config, routes);
        };
        windows_->setSettingsStore(
            (*store_)->scope(&AppFeature::State::settings, actionCase<AppFeature::Action, AppFeature::Settings>()),
            std::move(pages));
        setupWindow_ = std::make_unique<SetupWindowLive>(AppLifecycleClient::live(instances.appLifecycleManager),
                                                         HelpClient::live(instances.config), instances.isRunningTests);
        liveSetupWindow = setupWindow_.get();
    }
    windows_->minimumSettingsWindow = Constants::App::isUITest() && hasLaunchArgument("-UITestMinimumWindow");
    // What the platform's will-finish-launching does: a UI test may ask for
    // the dark appearance.
    if (Constants::App::isUITest() && hasLaunchArgument("-UITestDarkAppearance")) applyDarkAppearance();
    // The desktop's animation switch is read once, here, before any window
    // or the overlay asks it in the middle of a paint or a fade.
    ReduceMotion::isEnabled();

    tray_ = std::make_unique<TrayMenu>();
    connect(tray_.get(), &TrayMenu::commandChosen, this, [this](TrayMenuCommand command) { perform(command); });
    connect(tray_.get(), &TrayMenu::voiceChosen, this, [this](const std::string& voiceID) {
        if (auto action = trayVoiceAction((*store_)->state(), voiceID)) (*store_)->send(std::move(*action));
    });
    // The menu is drawn anew before it opens: whether a capture is kept to
    // transcribe again is a file's, not the store's.
    connect(tray_.get(), &TrayMenu::aboutToShowMenu, this, [this] { refreshTray((*store_)->state()); });
    refreshTray((*store_)->state());
    trayObservation_ = (*store_)->observe([this](const AppFeature::State& state) { refreshTray(state); });
    hotKeyObservation_ = HotKeyReadings::shared().observe([this] { hotKeyReadingsChanged(); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        VLogClient::live().warning(
            "VoxletApp: No system tray on this desktop; a second start of voxlet opens the settings window");
    }
}

void VoxletApp::watchModelsRead() {
    auto manager = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__).modelManager;
    if (!manager) {
        readiness_->complete(LaunchReadiness::Need::models);
        return;
    }
    QPointer<VoxletApp> self(this);
    auto initialized = [self, manager]() -> concurrency::Task<void> {
        co_await manager->awaitInitialization();
        if (!self) co_return;
        self->modelsInitialized_ = true;
        self->modelsMaybeRead();
    };
    modelsInitialization_ = concurrency::spawn(concurrency::MainActor::executor(), std::move(initialized));
    modelsObservation_ = (*store_)->observe([this](const AppFeature::State&) { modelsMaybeRead(); });
}

void VoxletApp::modelsMaybeRead() {
    if (!modelsInitialized_ || readiness_->isComplete(LaunchReadiness::Need::models)) return;
    const auto& manager = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__).modelManager;
    // The manager's state reaches the session through its status stream: the
    // session still saying "initializing" after the manager has looked has
    // not heard yet.
    const bool sessionHeard = (*store_)->state().appSession.modelManager.status.kind() != ModelState::Kind::initializing ||
                              manager->state().kind() == ModelState::Kind::initializing;
    if (!sessionHeard) return;
    modelsObservation_ = {};
    readiness_->complete(LaunchReadiness::Need::models);
}

bool VoxletApp::hasLaunchArgument(const char* argument) {
    const auto arguments = QCoreApplication::arguments();
    return arguments.contains(QString::fromLatin1(argument));
}

void VoxletApp::applyDarkAppearance() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
    dark.setColor(QPalette::Base, QColor(22, 22, 24));
    dark.setColor(QPalette::AlternateBase, QColor(38, 38, 42));
    dark.setColor(QPalette::Text, QColor(235, 235, 240));
    dark.setColor(QPalette::Button, QColor(44, 44, 48));
    dark.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    dark.setColor(QPalette::ToolTipBase, QColor(44, 44, 48));
    dark.setColor(QPalette::ToolTipText, QColor(235, 235, 240));
    dark.setColor(QPalette::PlaceholderText, QColor(140, 140, 146));
    dark.setColor(QPalette::Highlight, Color::brandBlue());
    dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 126));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 126));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 126));
    QApplication::setPalette(dark);
}

void VoxletApp::perform(TrayMenuCommand command) {
    switch (command) {
    case TrayMenuCommand::history: windows_->showSettingsWindow(SettingsTab::history); return;
    case TrayMenuCommand::about: windows_->showAboutWindow(); return;
    case TrayMenuCommand::settings: windows_->showSettingsWindow(SettingsTab::general); return;
    case TrayMenuCommand::modelSettings: windows_->showSettingsWindow(SettingsTab::models); return;
    case TrayMenuCommand::voiceSettings: windows_->showSettingsWindow(SettingsTab::voices); return;
    default: break;
    }
    if (auto action = trayMenuAction(command)) (*store_)->send(std::move(*action));
}

VoxletApp::~VoxletApp() {
    trayObservation_ = {};
    modelsObservation_ = {};
    if (modelsInitialization_) modelsInitialization_.cancel();
    HotKeyReadings::shared().unobserve(hotKeyObservation_);
    liveSetupWindow = nullptr;
    setupWindow_.reset();
    // A call that waited is told the program ends; one that comes later
    // finds no entry rather than this object.
    if (bus_ != nullptr) bus_->close();
    // The settings window holds the store: it goes first, while its pages'
    // last actions still have a store to reach.
    windows_->closeAll();
    if (didInit_) didInit_->cancel();
    // The store's own values hold the session client, which holds the slot:
    // emptying it lets the store go.
    store_->reset();
}

bool VoxletApp::isServingBus() const { return bus_ != nullptr && bus_->isRegistered(); }

void VoxletApp::serveBus(VoxletDBusService& bus) { bus_ = &bus; }

void VoxletApp::publishCommand(AppShortcutEvent event) {
    if (auto desktop = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__).desktop) desktop->hotKeyFired();
    delegate_->publishShortcut(event);
}

void VoxletApp::refreshTray(const AppFeature::State& state) {
    const auto& instances = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__);
    std::error_code error;
    const bool hasLatestCapture =
        instances.audioEngine != nullptr && std::filesystem::exists(instances.audioEngine->recordingURL(), error);
    // A hot key that does not reach the program shows no key in the menu.
    const auto& settings = instances.config->defaults();
    const auto& readings = HotKeyReadings::shared();
    tray_->render(trayMenuEntries(state, readings.answeringShortcut(settings, Constants::HotKeys::readSelection.identifier),
                                  readings.answeringShortcut(settings, Constants::HotKeys::listen.identifier),
                                  hasLatestCapture));
    tray_->setIconName(trayIconName(state.appSession.audioEngine.status));
}

void VoxletApp::hotKeyReadingsChanged() {
    refreshTray((*store_)->state());
    const auto& readings = HotKeyReadings::shared();
    if (hotKeyNoticeChecked_ || !readings.hasReadBoth()) return;
    hotKeyNoticeChecked_ = true;
    const auto& instances = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__);
    const auto notice = readings.takenNotice(instances.config->defaults());
    if (!notice) return;
    VLogClient::live().warning("VoxletApp: " + *notice);
    tray_->trayIcon()->showMessage(QStringLiteral("Voxlet"), QString::fromStdString(*notice),
                                   QSystemTrayIcon::Warning);
}

void VoxletApp::start() {
    concurrency::MainActor::executor().post([this] {
        didInit_ = (*store_)->send(AppFeature::lifecycle(AppLifecycleFeature::DidInit{}));
        delegate_->applicationDidFinishLaunching();
        TimingMarks::mark("launch.finished");
        // The tray icon shows by now (or there is no tray): windows can be
        // opened, a request made before opens now, and the windows the
        // launch arguments ask for open, settings first.
        delegate_->setOpenWindowAction([this](const std::string& identifier) { windows_->openWindow(identifier); },
                                       [this] { activateAppIfAllowed(true, isRunningTests_); });
        if (hasLaunchArgument("-OpenSettings")) delegate_->openWindow("settings");
        if (hasLaunchArgument("-OpenAbout")) delegate_->openWindow("about");
    });
}

void VoxletApp::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    delegate_->applicationWillTerminate();
}

} // namespace voxlet::app
