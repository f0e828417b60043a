#pragma once

#include "Voxlet/UI/HUD/HUDChrome.hpp"

#include <QString>

namespace voxlet::app {

// A toast: the event's symbol in its accent colour and one line of text.
class HUDView final : public HUDChrome {
public:
    HUDView(const QString& icon, const QString& message, HUDAccent accent, QWidget* parent = nullptr);
};

} // namespace voxlet::app
