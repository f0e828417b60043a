// Usage: voxlet-setting-burst STEPS MODE
// A slider drag through the setting writer: STEPS assignments of the play
// speed in a row into the process's Config on the standard settings store
// (in $XDG_CONFIG_HOME/Voxlet), then the process ends by MODE:
//   return  stops the core's services and returns from main, as the
//           program's early ends do (another instance runs, start failed),
//   exit    calls std::exit straight after the burst (as Qt does when the
//           connection to the display breaks): the store's exit flush,
//   wait    waits to be killed (a SIGKILL flushes nothing: what is in the
//           file then is what the background writer wrote by itself),
//   quit    quits the event loop and ends as the program does (the core's
//           services stopped in their order),
//   signal  sends itself SIGTERM, which the program's handler turns into a
//           quit of the event loop.
// Prints "last=VALUE", the value the writer handed back last, before it ends.
#include "Voxlet/App/QtMainExecutor.hpp"
#include "Voxlet/App/TerminationSignals.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"
#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/CoreShutdown.hpp"

#include "Concurrency/MainActor.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace voxlet;
using namespace voxlet::app;

double burst(int steps) {
    double last = 0;
    for (int step = 0; step < steps; ++step)
        last = publishSetting(0.5 + 0.025 * (step % 60), &SettingsSnapshot::playSpeed);
    std::printf("last=%.17g\n", last);
    std::fflush(stdout);
    return last;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s STEPS return|exit|wait|quit|signal\n", argv[0]);
        return 2;
    }
    const int steps = std::atoi(argv[1]);
    const std::string mode = argv[2];
    if (steps <= 0 || (mode != "return" && mode != "exit" && mode != "wait" && mode != "quit" && mode != "signal")) {
        std::fprintf(stderr, "usage: %s STEPS return|exit|wait|quit|signal\n", argv[0]);
        return 2;
    }
    const auto config = Config::makeShared(Constants::App::isRunningTests());
    prepareDependencies([config](DependencyValues& values) { values.set<SettingsClient>(SettingsClient::live(config)); });

    if (mode == "return" || mode == "exit" || mode == "wait") {
        auto main = concurrency::MainActor::installManual();
        burst(steps);
        if (mode == "exit") std::exit(0);
        if (mode == "wait") {
            for (;;) ::pause();
        }
        shutdownCoreServices();
        return 0;
    }

    QCoreApplication application(argc, argv);
    concurrency::MainActor::install(std::make_shared<QtMainExecutor>());
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &application,
                     [] { QCoreApplication::quit(); });
    QTimer::singleShot(0, &application, [&] {
        burst(steps);
        if (mode == "signal") {
            ::raise(SIGTERM);
        } else {
            QCoreApplication::quit();
        }
    });
    const int status = QCoreApplication::exec();
    shutdownCoreServices();
    return status;
}
