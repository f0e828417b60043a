#pragma once

namespace voxlet::app {

// The session's alerts, as the session asks for them; the program shows
// them as dialogs (AlertFeedbackService).
class FeedbackService {
public:
    virtual ~FeedbackService() = default;

    // The microphone guidance, when Listen finds the microphone refused.
    virtual void showMicrophonePermissionAlert() = 0;
};

} // namespace voxlet::app
