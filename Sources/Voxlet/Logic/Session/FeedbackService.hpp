#pragma once

#include "Voxlet/Desktop/WorkspaceProviding.hpp"
#include "Voxlet/UI/Alert.hpp"

namespace voxlet::app {

// The session's alerts.
class FeedbackService {
public:
    explicit FeedbackService(WorkspaceProviding& workspace) : workspace_(workspace) {}

    // The microphone guidance, when Listen finds the microphone refused.
    void showMicrophonePermissionAlert();

    AlertRunner alertRunner = runAlertModally;

private:
    WorkspaceProviding& workspace_;
};

} // namespace voxlet::app
