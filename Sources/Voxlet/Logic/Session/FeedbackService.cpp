#include "Voxlet/Logic/Session/FeedbackService.hpp"

#include "Voxlet/UI/PermissionGuidancePresentation.hpp"

namespace voxlet::app {

void FeedbackService::showMicrophonePermissionAlert() {
    PermissionGuidancePresentation::presentMicrophoneAlert(workspace_, alertRunner);
}

} // namespace voxlet::app
