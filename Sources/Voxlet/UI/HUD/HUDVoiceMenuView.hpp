#pragma once

#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"
#include "Voxlet/UI/HUD/HUDChrome.hpp"

#include <memory>

namespace voxlet::app {

// The reading's voice menu: one row per built-in voice, the current one
// marked; a click on a row picks that voice at once.
class HUDVoiceMenuView final : public HUDChrome {
public:
    explicit HUDVoiceMenuView(std::shared_ptr<RecordingOverlayModel> model, QWidget* parent = nullptr);

private:
    std::shared_ptr<RecordingOverlayModel> model_;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
