#pragma once

#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <string>

namespace voxlet::app {

// The session's routes as the Permissions page and the setup window read
// them: the one value the program acts on (what the session offers, the road
// each need takes, what this run learned), compared by its enumerations.
// Empty until the first reading.
struct SessionRouteReading {
    bool read = false;
    SessionRoutes routes;

    bool operator==(const SessionRouteReading&) const = default;
    bool wayland() const noexcept { return read && routes.wayland(); }
};

std::string describeValue(const SessionRouteReading& reading);

} // namespace voxlet::app
