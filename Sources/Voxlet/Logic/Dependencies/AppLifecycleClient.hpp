#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Dependencies/ActivationPolicyWindowSnapshot.hpp"
#include "Voxlet/Logic/Dependencies/AppActivationPolicy.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace voxlet::app {

class AppLifecycleManager;

// How the features reach the application object: end the process, ask for a
// new activation-policy decision, watch and list the windows, apply a
// policy, and follow the re-evaluation requests. Its own dependency key; the
// composition root binds `live(manager)` over the object graph's manager.
struct AppLifecycleClient {
    // Returns at once; the normal termination follows in a main-actor task,
    // and 0.4 s later the event loop is told to end with status 0 if the
    // process still runs (never once the teardown after the loop began).
    std::function<void()> terminate;
    // Return at once; the work follows in a main-actor task.
    std::function<void()> updateActivationPolicy;
    std::function<void()> startObservingWindows;
    std::function<concurrency::Task<std::vector<ActivationPolicyWindowSnapshot>>()> visibleWindowSnapshots;
    std::function<concurrency::Task<void>(AppActivationPolicy policy)> applyActivationPolicy;
    std::function<concurrency::AsyncStream<ActivationPolicyReevaluateEvent>()> activationPolicyReevaluateEvents;

    // Over `manager` (kept alive by the client). `terminate` sleeps on
    // `clock` (none: the continuous clock) and ends with `exitProcess` (none:
    // std::exit).
    static AppLifecycleClient live(std::shared_ptr<AppLifecycleManager> manager,
                                   std::shared_ptr<concurrency::Clock> clock = nullptr,
                                   std::function<void(int status)> exitProcess = {});

    // Unset or under tests the list is empty, the stream finished, the rest
    // do nothing.
    static auto operations() {
        using C = AppLifecycleClient;
        return std::make_tuple(
            operation<&C::terminate>("terminate"), operation<&C::updateActivationPolicy>("updateActivationPolicy"),
            operation<&C::startObservingWindows>("startObservingWindows"),
            operation<&C::visibleWindowSnapshots>("visibleWindowSnapshots"),
            operation<&C::applyActivationPolicy>("applyActivationPolicy"),
            operation<&C::activationPolicyReevaluateEvents>("activationPolicyReevaluateEvents"));
    }
};

} // namespace voxlet::app
