#pragma once

#include "Voxlet/Logic/HUD/RecordingOverlayModel.hpp"
#include "Voxlet/UI/HUD/HUDChrome.hpp"

#include <memory>

namespace voxlet::app {

// The reading's voice menu: a caption saying the pick is for this reading,
// then one row per built-in voice, the current one marked; a click on a row
// picks that voice at once.
class HUDVoiceMenuView final : public HUDChrome {
public:
    explicit HUDVoiceMenuView(std::shared_ptr<RecordingOverlayModel> model, QWidget* parent = nullptr);

    static QString captionText() { return QStringLiteral("For this reading only"); }

private:
    std::shared_ptr<RecordingOverlayModel> model_;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
