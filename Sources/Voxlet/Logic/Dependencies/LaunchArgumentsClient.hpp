#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include <functional>
#include <string>
#include <vector>

namespace voxlet::app {

// The setup flags of the launch arguments.
struct LaunchArguments {
    bool evaluateSetupGate = false;
    bool forceSetup = false;
    bool skipSetup = false;

    bool operator==(const LaunchArguments&) const = default;

    // "forcesetup" and "skipsetup" match an argument lower-cased with every
    // "-" and "_" removed (--Force-Setup, force_setup); the setup gate is
    // evaluated unless a test run without a force flag is detected.
    static LaunchArguments parse(const std::vector<std::string>& arguments, bool isRunningTests);
};

struct LaunchArgumentsClient {
    std::function<LaunchArguments()> current;

    // Reads the process arguments, for a test run when `isRunningTests`
    // (the composition root binds it with the process entry's answer).
    static LaunchArgumentsClient live(bool isRunningTests);
    // Under tests all three flags are false.
    static auto operations() { return std::make_tuple(operation<&LaunchArgumentsClient::current>("current")); }
};

} // namespace voxlet::app
