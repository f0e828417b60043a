#pragma once

#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"
#include "Voxlet/UI/HUD/HUDChrome.hpp"

#include <memory>

class QLabel;

namespace voxlet::app {

class HUDActivitySpinner;
class HUDStatusDot;
class HUDSymbolButton;
class HUDVoiceCluster;
class HUDWaveform;

// The status content: the dot, then the recording's waveform and cancel
// button, the transcribing spinner, message and cancel button, or the
// reading's voice, speed and play/pause controls. Everything it shows comes
// from the observed model; its buttons send commands through the model.
class RecordingOverlayView final : public HUDChrome {
public:
    explicit RecordingOverlayView(std::shared_ptr<RecordingOverlayModel> model, QWidget* parent = nullptr);

    HUDWaveform* waveform() const { return waveform_; }

private:
    void build();
    void refresh(unsigned changes);
    void refreshDot();
    void refreshReading();

    std::shared_ptr<RecordingOverlayModel> model_;
    concurrency::Subscription subscription_;
    HUDStatusKind builtKind_;
    QWidget* controls_ = nullptr;
    HUDStatusDot* dot_ = nullptr;
    HUDWaveform* waveform_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* readingIcon_ = nullptr;
    QLabel* pausedLabel_ = nullptr;
    HUDVoiceCluster* voiceCluster_ = nullptr;
    QLabel* speedValue_ = nullptr;
    HUDSymbolButton* playPause_ = nullptr;
};

} // namespace voxlet::app
