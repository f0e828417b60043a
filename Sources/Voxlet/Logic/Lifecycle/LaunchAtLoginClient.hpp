#pragma once

#include "Voxlet/Logic/Lifecycle/VLogClient.hpp"

#include "Concurrency/Task.hpp"

#include <functional>

namespace voxlet::app {

// The login-item switch.
struct LaunchAtLoginClient {
    std::function<concurrency::Task<void>(bool enabled)> setEnabled;

    // On the main actor, writes or removes the autostart entry; a failure is
    // logged, never thrown.
    static LaunchAtLoginClient live(VLogClient vlog);
    // Reports "Unimplemented: 'LaunchAtLoginClient.setEnabled'" and changes
    // nothing.
    static LaunchAtLoginClient unimplemented();
    // Does nothing.
    static LaunchAtLoginClient testValue();
};

} // namespace voxlet::app
