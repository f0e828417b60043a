#pragma once

#include "Voxlet/Logic/Dependencies/PermissionClient.hpp"
#include "Voxlet/Logic/Dependencies/SetupMicrophonePermission.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace voxlet::app {

// The reading of the two permissions the program needs, as the Permissions
// page and the first-run setup window both keep it: both read together, read
// again every two seconds while the page is shown, and again after each
// repair the page offers. Each feature turns a reading into its own action.
struct PermissionReadings {
    SetupMicrophonePermission microphone = SetupMicrophonePermission::notDetermined;
    bool trusted = false;
    SessionRouteReading session;
};

inline constexpr std::chrono::seconds permissionPollInterval{2};

// Gets each reading, on the main actor.
using PermissionReadingsReceiver = std::function<void(PermissionReadings)>;

// Both readings, then on the main actor (unless the task was cancelled
// meanwhile) `receive`.
concurrency::Task<void> readPermissions(PermissionClient permissions, PermissionReadingsReceiver receive);

// A reading every permissionPollInterval of `clock`, until cancelled.
concurrency::Task<void> pollPermissions(PermissionClient permissions, std::shared_ptr<concurrency::Clock> clock,
                                        PermissionReadingsReceiver receive);

// What a page's buttons ask of the desktop.
enum class PermissionRepair { grantMicrophone, openMicrophoneSettings, openAccessibilitySettings };

// The repair, then a reading.
concurrency::Task<void> repairThenRead(PermissionClient permissions, PermissionRepair repair,
                                       PermissionReadingsReceiver receive);

} // namespace voxlet::app
