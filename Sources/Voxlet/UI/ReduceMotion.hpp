#pragma once

#include <optional>

namespace voxlet::app {

// Whether the user asked the desktop for less motion. The one reader every
// animation of the program asks: GNOME's "enable-animations" switch of
// org.gnome.desktop.interface, read once, at the first question (early in
// the program's start); false where that setting does not exist.
namespace ReduceMotion {

bool isEnabled();

// The rule, from the switch's value (none when the desktop has no such
// setting): animations switched off means reduced motion.
bool fromEnableAnimations(std::optional<bool> enableAnimations);

// The switch as the desktop's settings hold it now; none without the
// schema or the key.
std::optional<bool> readEnableAnimations();

} // namespace ReduceMotion

} // namespace voxlet::app
