#include "Voxlet/UI/AlertFeedbackService.hpp"

#include "Voxlet/UI/PermissionGuidancePresentation.hpp"

namespace voxlet::app {

void AlertFeedbackService::showMicrophonePermissionAlert() {
    PermissionGuidancePresentation::presentMicrophoneAlert(workspace_, alertRunner);
}

} // namespace voxlet::app
