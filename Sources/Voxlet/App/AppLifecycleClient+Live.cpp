#include "Voxlet/Logic/Dependencies/AppLifecycleClient.hpp"

#include "Voxlet/App/ShutdownWatchdog.hpp"
#include "Voxlet/Logic/Lifecycle/AppLifecycleManager.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>

namespace voxlet::app {

namespace {

using Snapshots = std::vector<ActivationPolicyWindowSnapshot>;

// Free coroutines, so their frames own copies of what they use.
concurrency::Task<Snapshots> snapshotsOnMainActor(std::shared_ptr<AppLifecycleManager> manager) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    co_return manager->visibleWindowSnapshots();
}

concurrency::Task<void> applyOnMainActor(std::shared_ptr<AppLifecycleManager> manager, AppActivationPolicy policy) {
    co_await concurrency::switchTo(concurrency::MainActor::executor());
    manager->applyActivationPolicy(policy);
}

// Normal termination first; should the event loop outlive it by 0.4 s, it
// is told to end with status 0 (also when the wait is cut short by
// cancellation).
concurrency::Task<void> terminateOnMainActor(std::shared_ptr<AppLifecycleManager> manager,
                                             std::shared_ptr<concurrency::Clock> clock,
                                             std::function<void(int)> exitProcess) {
    manager->requestTermination();
    try {
        co_await clock->sleep(std::chrono::milliseconds(400));
    } catch (const concurrency::CancellationError&) {
    }
    exitProcess(0);
}

// Ends the process when normal termination did not. While the application
// object exists the process leaves its event loop instead of calling exit:
// the entry point then stops the services and destroys the object, which is
// when Qt hands the clipboard we own (the user's, put back after a copy) to
// a running clipboard manager. An exit from here would skip that, and the
// user's clipboard would go with the process. Once the loop has ended, the
// shutdown in progress ends the process: no exit cuts its steps short (the
// stopping engine, the core's services); the watchdog's bound covers one
// that hangs.
void endProcess(int status) {
    if (ShutdownWatchdog::shared().isTearingDown()) return;
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::exit(status);
        return;
    }
    std::exit(status);
}

} // namespace

AppLifecycleClient AppLifecycleClient::live(std::shared_ptr<AppLifecycleManager> manager,
                                            std::shared_ptr<concurrency::Clock> clock,
                                            std::function<void(int status)> exitProcess) {
    if (clock == nullptr) clock = std::make_shared<concurrency::ContinuousClock>();
    if (!exitProcess) exitProcess = endProcess;
    AppLifecycleClient client;
    client.terminate = [manager, clock, exitProcess] {
        auto body = [manager, clock, exitProcess]() { return terminateOnMainActor(manager, clock, exitProcess); };
        concurrency::spawn(concurrency::MainActor::executor(), std::move(body));
    };
    client.updateActivationPolicy = [manager] {
        concurrency::MainActor::executor().post([manager] { manager->updateActivationPolicy(); });
    };
    client.startObservingWindows = [manager] {
        concurrency::MainActor::executor().post([manager] { manager->startObservingWindows(); });
    };
    client.visibleWindowSnapshots = [manager] { return snapshotsOnMainActor(manager); };
    client.applyActivationPolicy = [manager](AppActivationPolicy policy) { return applyOnMainActor(manager, policy); };
    client.activationPolicyReevaluateEvents = [manager] { return manager->activationPolicyReevaluateEvents(); };
    return client;
}

} // namespace voxlet::app
