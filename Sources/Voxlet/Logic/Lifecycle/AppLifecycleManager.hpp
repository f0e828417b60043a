#pragma once

#include "Voxlet/Logic/Dependencies/ActivationPolicyWindowSnapshot.hpp"
#include "Voxlet/Logic/Dependencies/AppActivationPolicy.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "VoxletCore/Extensions/UUID.hpp"

#include "Concurrency/AsyncStream.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace voxlet::app {

class ApplicationWindowsProviding;

// The program's one holder of the activation policy's moving parts: the
// current re-evaluation stream (only the newest subscriber receives), the
// window observation and the application's windows. Made once by the
// composition root with std::make_shared and kept for the life of the
// process; used on the main actor only.
class AppLifecycleManager : public std::enable_shared_from_this<AppLifecycleManager> {
public:
    // Whether applying `regular` may also activate a window: not under unit
    // tests, but under UI tests.
    struct RunDetection {
        std::function<bool()> isRunningTests;
        std::function<bool()> isUITest;
        // The test run as the process entry handed it down, and
        // Constants::App::isUITest.
        static RunDetection live(bool isRunningTests);
    };

    // Without `windows` (no application object) the snapshot list is empty
    // and applying a policy does nothing.
    AppLifecycleManager(VLogClient vlog, std::shared_ptr<ApplicationWindowsProviding> windows, RunDetection detection);

    // A new unbounded stream; it registers in a main-actor job (so later
    // than the call), finishing the stream registered before it. A stream's
    // end clears the registration only while it is still the current one.
    concurrency::AsyncStream<ActivationPolicyReevaluateEvent> activationPolicyReevaluateEvents();
    // Each window change then yields one element into the current stream,
    // one main-actor hop later. Meant to be called once.
    void startObservingWindows();
    std::vector<ActivationPolicyWindowSnapshot> visibleWindowSnapshots() const;
    // One element into the current stream; dropped when none is registered.
    void updateActivationPolicy();
    // Logs "AppLifecycleManager: applyActivationPolicy. Current: <n>,
    // Desired: <n>" (debug) and, when they differ, switches (and, for
    // `regular` outside unit tests, activates).
    void applyActivationPolicy(AppActivationPolicy policy);

    // Asks the application to end normally (nothing without one).
    void requestTermination();

    // For tests: whether a stream is registered.
    bool hasReevaluateSubscription() const { return activationPolicyReevaluateContinuation_.has_value(); }

private:
    void yieldReevaluation();

    VLogClient vlog_;
    std::optional<concurrency::AsyncStream<ActivationPolicyReevaluateEvent>::Continuation>
        activationPolicyReevaluateContinuation_;
    std::optional<UUID> activationPolicySubscriptionID_;
    std::shared_ptr<ApplicationWindowsProviding> windows_;
    RunDetection detection_;
};

} // namespace voxlet::app
