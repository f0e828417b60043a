#include "Voxlet/App/VoxletAppEntryPoint.hpp"

#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/App/TerminationSignals.hpp"
#include "Voxlet/App/VoxletApp.hpp"
#include "Voxlet/Desktop/VoxletDBusService.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/MainActor.hpp"

#include <QApplication>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace voxlet::app {

namespace {

bool hasArgument(int argc, char** argv, const char* argument) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], argument) == 0) return true;
    }
    return false;
}

// The text to hand a running instance, when the arguments ask for that: the
// D-Bus method and its argument.
struct Forwarding {
    QString method;
    QString text;
};

std::optional<Forwarding> forwardingOf(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--read-text") == 0) {
            return Forwarding{QStringLiteral("ReadSelectionFromService"),
                              i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString()};
        }
        if (std::strcmp(argv[i], "--process-text") == 0) {
            return Forwarding{QStringLiteral("ProcessText"),
                              i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString()};
        }
    }
    return std::nullopt;
}

int forward(int argc, char** argv, const Forwarding& forwarding) {
    QCoreApplication application(argc, argv);
    QString error;
    switch (VoxletDBusService::forward(forwarding.method, forwarding.text, &error)) {
    case VoxletDBusService::Forwarding::delivered: return 0;
    case VoxletDBusService::Forwarding::noInstance:
        std::fprintf(stderr, "Voxlet is not running; start it first (voxlet)\n");
        return 1;
    case VoxletDBusService::Forwarding::failed:
        std::fprintf(stderr, "Voxlet did not take the text: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 1;
}

// Runs what is posted to the main actor until nothing more comes for a
// moment (at most a second).
void drainMainActor() {
    QElapsedTimer timer;
    timer.start();
    int quiet = 0;
    while (quiet < 5 && timer.elapsed() < 1000) {
        QCoreApplication::sendPostedEvents();
        const bool busy = QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
        quiet = busy ? 0 : quiet + 1;
        if (!busy) QThread::msleep(10);
    }
}

// The application from its object to the end of its event loop; its windows
// and tray are gone when this returns.
int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Voxlet"));
    QApplication::setApplicationVersion(QStringLiteral(VOXLET_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per session: the second one leaves the first alone.
    if (VoxletDBusService::isNameTaken()) {
        std::printf("Voxlet is already running\n");
        shutdownCoreServices();
        return 0;
    }

    // The main actor runs on this thread's event loop from here on.
    concurrency::MainActor::install(std::make_shared<QtMainExecutor>());

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &application,
                     [] { QApplication::quit(); });

    std::unique_ptr<VoxletApp> app;
    try {
        app = std::make_unique<VoxletApp>(AppCompositionRoot::Options{});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Voxlet cannot start: %s\n", error.what());
        shutdownCoreServices();
        return 1;
    }
    // Normal termination (Quit, a termination signal, the session's end):
    // the engine stops before the event loop and the core go.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, app.get(),
                     [&app] { app->applicationWillTerminate(); });
    app->start();
    const int status = QApplication::exec();
    app->applicationWillTerminate();
    app.reset();
    AppCompositionRoot::endBackgroundWork();
    // The core's services stop in their one order while the application
    // object still exists, and what the ending work posted to the main actor
    // runs before and after: a job left in the queue would be destroyed with
    // the application, and a task frame it ends may post again, into a queue
    // that is being torn down.
    drainMainActor();
    shutdownCoreServices();
    drainMainActor();
    return status;
}

} // namespace

int VoxletAppEntryPoint::main(int argc, char** argv) {
    // A question about the build, answered before anything is touched.
    if (hasArgument(argc, argv, "--version")) {
        std::printf("Voxlet %s (%s)\n", VOXLET_APP_VERSION, VOXLET_APP_BUILD);
        return 0;
    }
    if (const auto forwarding = forwardingOf(argc, argv)) return forward(argc, argv, *forwarding);

    // Before the first settings object reads them: a reset start forgets
    // every stored setting.
    if (hasArgument(argc, argv, "-ResetState")) {
        SettingsStore::standard().removeDomain();
        SettingsStore::standard().synchronize();
    }
    // Then, before the application object or any other part exists: what a
    // sandboxed install of earlier versions left in its own folders moves
    // into the live ones, once.
    Config::migrateFromSandboxIfNeeded(SettingsStore::standard());

    return runApplication(argc, argv);
}

} // namespace voxlet::app
