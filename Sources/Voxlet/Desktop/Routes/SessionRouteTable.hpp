#pragma once

#include "VoxletCore/Platform/SessionRoutes.hpp"

namespace voxlet::app {

// Which road each need takes on a session: one table over the probe and what
// this run learned, so every reading and every consumer takes the same.
namespace SessionRouteTable {

SessionRoutes choose(const SessionProbe& probe, const SessionFacts& facts = {});

// The clipboard's and PRIMARY's road alone: on a Wayland session
// data-control where the compositor offers it (KWin, wlroots; XWayland does
// not bridge an unfocused X client's clipboard there), except on GNOME,
// whose XWayland bridges both selections both ways.
SessionRoutes::Selections selectionsFor(const SessionProbe& probe);

} // namespace SessionRouteTable

} // namespace voxlet::app
