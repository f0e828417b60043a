#pragma once

#include "Voxlet/Desktop/WorkspaceProviding.hpp"
#include "Voxlet/UI/Alert.hpp"

namespace voxlet::app {

// The two permission alerts: each explains what is missing and offers to
// open where the switch is. Main actor.
namespace PermissionGuidancePresentation {

Alert microphoneAlert();
Alert accessibilityAlert();

// True only when the user chose "Open System Settings" and the workspace
// opened the pane's settings program or guide section.
bool presentMicrophoneAlert(WorkspaceProviding& workspace, const AlertRunner& alertRunner);
bool presentAccessibilityAlert(WorkspaceProviding& workspace, const AlertRunner& alertRunner);

} // namespace PermissionGuidancePresentation

} // namespace voxlet::app
