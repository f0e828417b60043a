#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/App/TerminationSignals.hpp"
#include "Voxlet/UI/TrayMenu.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/MainActor.hpp"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The application from its object to the end of its event loop; its windows
// and tray are gone when this returns.
int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Voxlet"));
    QApplication::setApplicationVersion(QStringLiteral(VOXLET_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    // The main actor runs on this thread's event loop from here on.
    voxlet::concurrency::MainActor::install(std::make_shared<voxlet::app::QtMainExecutor>());

    voxlet::app::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &voxlet::app::TerminationSignals::terminationRequested,
                     &application, [] { QApplication::quit(); });

    voxlet::app::TrayMenu tray;
    QObject::connect(&tray, &voxlet::app::TrayMenu::quitRequested, &application, [] { QApplication::quit(); });

    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    // A question about the build, answered before anything is touched.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Voxlet %s (%s)\n", VOXLET_APP_VERSION, VOXLET_APP_BUILD);
            return 0;
        }
    }

    // First, before the application object or any other part exists: what a
    // sandboxed install of earlier versions left in its own folders moves into
    // the live ones, once.
    voxlet::Config::migrateFromSandboxIfNeeded(voxlet::SettingsStore::standard());

    const int status = runApplication(argc, argv);

    // The last step: the core's services stop in their one order, so nothing
    // outlives main.
    voxlet::shutdownCoreServices();
    return status;
}
