#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "Concurrency/Task.hpp"

#include <functional>

namespace voxlet::app {

// The login-item switch.
struct LaunchAtLoginClient {
    std::function<concurrency::Task<void>(bool enabled)> setEnabled;

    // On the main actor, writes or removes the autostart entry (of a test
    // run when `isRunningTests`); a failure is logged, never thrown.
    static LaunchAtLoginClient live(VLogClient vlog, bool isRunningTests);
    // Unset or under tests nothing changes.
    static auto operations() { return std::make_tuple(operation<&LaunchAtLoginClient::setEnabled>("setEnabled")); }
};

} // namespace voxlet::app
