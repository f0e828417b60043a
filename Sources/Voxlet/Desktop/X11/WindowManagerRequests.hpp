#pragma once

#include <cstdint>

namespace voxlet::app {

// What the overlay's panels ask of the X11 window manager, through EWMH.
// Every call does nothing off X11 (offscreen, Wayland).
namespace WindowManagerRequests {

// Asks the window manager to keep a mapped window on every workspace:
// _NET_WM_STATE_STICKY added, and _NET_WM_DESKTOP 0xFFFFFFFF. Without a
// window manager nobody answers and nothing changes, which is fine: a
// server without one has a single workspace.
void requestAllWorkspaces(std::uint32_t window);

// Gives a window back the input region X11 gives by default, its whole
// shape. Qt sets a fixed rectangle of the window's size at that moment when
// it stops letting clicks through, which a later resize leaves behind: the
// part the window grew by would let clicks through.
void letInputFollowShape(std::uint32_t window);

// Whether a compositing manager owns _NET_WM_CM_S<screen>. Without one a
// translucent window's transparent pixels reach the screen black. Off X11
// the platform composes, so the answer is yes.
bool compositingManagerRunning();

} // namespace WindowManagerRequests

} // namespace voxlet::app
