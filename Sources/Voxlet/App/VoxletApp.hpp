#pragma once

#include "Voxlet/Logic/Setup/AppUIClient.hpp"

#include "Voxlet/App/AppCompositionRoot.hpp"
#include "Voxlet/App/AppDelegate.hpp"
#include "Voxlet/Logic/App/AppFeature.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Composable/StoreTask.hpp"
#include "Voxlet/UI/App/TrayMenuModel.hpp"

#include "Concurrency/Subscription.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

class AppWindows;
class LaunchReadiness;
class SetupWindowLive;
class TrayMenu;
class VoxletDBusService;

// The application: its delegate, the one root store, the three event
// streams, the object graph with every client bound, the tray, and the bus
// entries. Made once on the main thread after the QApplication and the main
// actor exist; `start` sends the lifecycle its didInit.
class VoxletApp : public QObject {
    Q_OBJECT
public:
    using RootStore = Store<AppFeature::State, AppFeature::Action>;

    // `options` as the composition root takes them (the program passes only
    // the history database's path).
    explicit VoxletApp(AppCompositionRoot::Options options);
    ~VoxletApp() override;

    // The history database: the production support folder plus "history.db",
    // under tests too.
    static std::string historyDatabasePath();

    // Sends didInit in a main-actor task, then the platform's launch
    // callback (the stream keeps it until the lifecycle reads).
    void start();

    // The application's will-terminate, from QApplication::aboutToQuit.
    void applicationWillTerminate();

    // The additional configuration of the composition root: the clients
    // that need the store or the delegate. A store copies the container's
    // values when it is made, so the store is made after this ran and the
    // clients reach it through `store` once it is there.
    static AppCompositionRoot::AdditionalConfiguration
    prepareRuntimeDependencies(std::shared_ptr<std::optional<RootStore>> store, AppDelegate* appDelegate,
                               std::shared_ptr<std::optional<AppDelegate::DelegateEvents>> delegateEvents,
                               std::shared_ptr<std::optional<AppDelegate::ShortcutEvents>> shortcutEvents,
                               std::shared_ptr<std::optional<AppDelegate::ServiceEvents>> serviceEvents);

    // The live window client: it holds the delegate weakly; a window asked
    // for before the tray shows waits in the delegate (only the last one).
    static AppUIClient makeAppUIClient(AppDelegate* appDelegate, bool isRunningTests);
    // Brings the program's frontmost visible window forward; nothing under
    // unit tests (`isRunningTests` without the UI-test argument).
    static void activateAppIfAllowed(bool ignoringOtherApps, bool isRunningTests);

    const RootStore& store() const { return **store_; }
    AppDelegate& delegate() { return *delegate_; }
    TrayMenu& tray() { return *tray_; }
    bool isServingBus() const;
    // The bus object the entry claimed before the program existed; its
    // calls run once launching finished and the program is ready for them
    // (LaunchReadiness). Outlives this object.
    void serveBus(VoxletDBusService& bus);
    AppWindows& windows() { return *windows_; }

    // Whether the process was started with that exact argument.
    static bool hasLaunchArgument(const char* argument);
    // The dark palette "-UITestDarkAppearance" asks for.
    static void applyDarkAppearance();

private:
    // The hot keys' command route: as a release publishes.
    void publishCommand(AppShortcutEvent event);

    // The models' need of the launch readiness: complete once the model
    // manager has looked at the disk and the session's state holds what it
    // found.
    void watchModelsRead();
    void modelsMaybeRead();

    void refreshTray(const AppFeature::State& state);
    // The tray again after a hot key's reading changed, and once, when both
    // hot keys have their first reading, the notice of those another
    // program holds.
    void hotKeyReadingsChanged();
    void perform(TrayMenuCommand command);

    std::unique_ptr<AppDelegate> delegate_;
    std::shared_ptr<std::optional<RootStore>> store_ = std::make_shared<std::optional<RootStore>>();
    std::unique_ptr<TrayMenu> tray_;
    VoxletDBusService* bus_ = nullptr;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<SetupWindowLive> setupWindow_;
    concurrency::Subscription trayObservation_;
    std::optional<StoreTask> didInit_;
    std::shared_ptr<LaunchReadiness> readiness_;
    concurrency::TaskHandle<void> modelsInitialization_;
    concurrency::Subscription modelsObservation_;
    bool modelsInitialized_ = false;
    std::size_t hotKeyObservation_ = 0;
    bool hotKeyNoticeChecked_ = false;
    bool terminated_ = false;
    bool isRunningTests_ = false; // the composition root's, once installed
};

} // namespace voxlet::app
