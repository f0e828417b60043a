#pragma once

#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace voxlet::app {

// The blocking readers (never on the GUI thread).
namespace WaylandProbe {
// The globals announced on `display` (a socket name or path, as
// WAYLAND_DISPLAY holds it) in one round trip.
WaylandGlobals readGlobals(const std::string& display);
// The portal's interfaces over the session bus; each question waits at most
// `timeout`.
PortalReadings readPortal(std::chrono::milliseconds timeout);
// Whether `name` has an owner on the session bus.
bool nameHasOwner(const std::string& name, std::chrono::milliseconds timeout);
} // namespace WaylandProbe

} // namespace voxlet::app
