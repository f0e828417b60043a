#include "Voxlet/UI/Session/AlertFeedbackService.hpp"

#include "Voxlet/UI/Permissions/PermissionGuidancePresentation.hpp"

#include "VoxletCore/Foundation/PermissionGuidance.hpp"

namespace voxlet::app {

void AlertFeedbackService::showMicrophonePermissionAlert() {
    if (!alertRunner) return;
    const int response = alertRunner(PermissionGuidancePresentation::microphoneAlert());
    if (response != alertFirstButtonReturn) return;
    if (workspace_.openSettings(PermissionGuidance::SettingsPane::microphone)) return;
    // No sound settings program to start: say which one to install, or the
    // button would seem to do nothing.
    alertRunner(Alert{std::string(PermissionGuidance::Microphone::noSoundSettingsTitle),
                      std::string(PermissionGuidance::Microphone::noSoundSettingsBody), {"OK"}});
}

} // namespace voxlet::app
