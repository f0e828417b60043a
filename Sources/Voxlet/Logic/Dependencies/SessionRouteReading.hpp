#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"

#include <string>
#include <tuple>
#include <vector>

namespace voxlet::app {

// What the session offers and the route each need takes, as the Permissions
// page and the setup window show it ("posted keys: RemoteDesktop portal, asks
// once per start"): read once at start.
struct SessionRouteReading {
    bool wayland = false;
    std::vector<std::string> lines;

    bool operator==(const SessionRouteReading&) const = default;
    static constexpr auto fields() {
        return std::make_tuple(field<&SessionRouteReading::wayland>("wayland"),
                               field<&SessionRouteReading::lines>("lines"));
    }
};

} // namespace voxlet::app
