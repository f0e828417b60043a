/*
 * Builds the microphone and Accessibility alerts, shows them through the caller's runner and acts
 * on the answer. Both present functions end in openIfChosen, which turns a press of the first
 * button into one call on the workspace and passes its result back.
 */
#include "Voxlet/UI/Permissions/PermissionGuidancePresentation.hpp"

#include "VoxletCore/Foundation/PermissionGuidance.hpp"

namespace voxlet::app::PermissionGuidancePresentation {

namespace {

// The opening button must stay first in both lists: openIfChosen compares the response with the
// first button's code alone.
const std::vector<std::string> buttons{"Open System Settings", "Cancel"};
const std::vector<std::string> accessibilityButtons{std::string(PermissionGuidance::Accessibility::alertButton),
                                                    "Cancel"};

bool openIfChosen(int response, PermissionGuidance::SettingsPane pane, WorkspaceProviding& workspace) {
    if (response != alertFirstButtonReturn) return false;
    // No settings pane grants posted keys on X11: the guide says how.
    if (pane == PermissionGuidance::SettingsPane::accessibility) {
        return workspace.open(std::string(PermissionGuidance::guideURL(pane)));
    }
    return workspace.openSettings(pane);
}

} // namespace

Alert microphoneAlert() {
    return Alert{std::string(PermissionGuidance::Microphone::alertTitle),
                 std::string(PermissionGuidance::Microphone::alertBody), buttons, Alert::Accessory::none};
}

Alert accessibilityAlert() {
    // The body stays empty; the accessory kind asks for the guide instead.
    return Alert{std::string(PermissionGuidance::Accessibility::alertTitle), std::string(), accessibilityButtons,
                 Alert::Accessory::accessibilityGuide};
}

bool presentMicrophoneAlert(WorkspaceProviding& workspace, const AlertRunner& alertRunner) {
    // Without a runner the response is 0, which must differ from alertFirstButtonReturn so that a
    // missing runner opens nothing.
    const int response = alertRunner ? alertRunner(microphoneAlert()) : 0;
    return openIfChosen(response, PermissionGuidance::SettingsPane::microphone, workspace);
}

bool presentAccessibilityAlert(WorkspaceProviding& workspace, const AlertRunner& alertRunner) {
    const int response = alertRunner ? alertRunner(accessibilityAlert()) : 0;
    return openIfChosen(response, PermissionGuidance::SettingsPane::accessibility, workspace);
}

} // namespace voxlet::app::PermissionGuidancePresentation
