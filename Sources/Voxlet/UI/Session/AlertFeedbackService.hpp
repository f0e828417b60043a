#pragma once

#include "Voxlet/Desktop/WorkspaceProviding.hpp"
#include "Voxlet/Logic/Session/FeedbackService.hpp"
#include "Voxlet/UI/Alert.hpp"

namespace voxlet::app {

// The session's alerts as modal dialogs; a chosen "Open" opens the sound
// settings in the workspace, or says which program to install when there
// are none.
class AlertFeedbackService final : public FeedbackService {
public:
    explicit AlertFeedbackService(WorkspaceProviding& workspace) : workspace_(workspace) {}

    void showMicrophonePermissionAlert() override;

    AlertRunner alertRunner = runAlertModally;

private:
    WorkspaceProviding& workspace_;
};

} // namespace voxlet::app
