#include "Voxlet/UI/Session/AlertFeedbackService.hpp"

#include "Voxlet/UI/Permissions/PermissionGuidancePresentation.hpp"

namespace voxlet::app {

void AlertFeedbackService::showMicrophonePermissionAlert() {
    PermissionGuidancePresentation::presentMicrophoneAlert(workspace_, alertRunner);
}

} // namespace voxlet::app
