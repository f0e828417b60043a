#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/App/TerminationSignals.hpp"
#include "Voxlet/UI/TrayMenu.hpp"

#include "Concurrency/MainActor.hpp"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Voxlet %s (%s)\n", VOXLET_APP_VERSION, VOXLET_APP_BUILD);
            return 0;
        }
    }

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
