#pragma once

#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::app {

// Reads what the session offers (SessionProbe) in two steps: the local facts
// (the environment, the X display, the Wayland globals, sway's socket),
// which answer in milliseconds, and the bus questions (the portal,
// kglobalaccel, GNOME's shell, the tray), which may wait for a portal the bus
// is still starting. Both block: never on the GUI thread.
namespace SessionProbeReader {

using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment processEnvironment();
// Whether the environment names a Wayland session: XDG_SESSION_TYPE says so,
// or WAYLAND_DISPLAY is set where the type is missing.
bool waylandSession(const Environment& environment);

// How long each bus question of the probe waits: a portal the bus activates
// at login can take well over a second to answer.
inline constexpr std::chrono::milliseconds busWait{5000};

SessionProbe readLocal(const Environment& environment = processEnvironment());
// Fills the bus answers of `probe` (its busRead set), each question waiting
// at most `timeout`.
void readBus(SessionProbe& probe, std::chrono::milliseconds timeout = busWait);
SessionProbe read(std::chrono::milliseconds timeout = busWait);

// Qt's platform for this process, chosen before the application object
// exists: "xcb" on a Wayland session with XWayland (the overlay stays an
// override-redirect X window that never takes the focus, and the clipboard
// is bridged for an unfocused X client), unless QT_QPA_PLATFORM is set; none
// where Qt's own choice stands.
std::optional<std::string> qtPlatform(const Environment& environment);

// Whether an accessibility bus runs for this session: AT_SPI_BUS_ADDRESS is
// set, or the name org.a11y.Bus has an owner on the session bus (asked of the
// bus itself, so asking starts no launcher). Waits at most `timeout` for the
// session bus.
bool accessibilityBusAvailable(std::chrono::milliseconds timeout = std::chrono::milliseconds(200));

} // namespace SessionProbeReader

} // namespace voxlet::app
