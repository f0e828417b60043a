#pragma once

#include <optional>
#include <string>

namespace voxlet::app::ForegroundToplevel {

// The app id of the activated toplevel window on `display` (a socket name
// or path; empty for WAYLAND_DISPLAY), read over a short connection of its
// own through the wlr foreign-toplevel protocol; none when the compositor
// does not offer it or no window is activated. Blocking: never on the GUI
// thread.
std::optional<std::string> activatedAppId(const std::string& display = {});

} // namespace voxlet::app::ForegroundToplevel
