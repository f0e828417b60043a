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

    // Reads the process arguments and the test-run detection.
    static LaunchArgumentsClient live();
    // The key's live value: needs nothing of the object graph.
    static LaunchArgumentsClient liveValue() { return live(); }
    // Under tests all three flags are false.
    static auto operations() { return std::make_tuple(operation<&LaunchArgumentsClient::current>("current")); }
};

} // namespace voxlet::app
