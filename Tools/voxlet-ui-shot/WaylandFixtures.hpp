#pragma once

#include "Voxlet/Logic/Dependencies/SessionRouteReading.hpp"
#include "Voxlet/UI/General/DesktopShortcutsRow.hpp"

namespace voxlet::tools {

// What the permission client reads on a made-up Wayland session: the routes
// and their lines are chosen from the probe as on a real desktop, so the
// pictures of the rows a Wayland session adds need none.
enum class WaylandDesktop {
    // GNOME with XWayland: the portal's keyboard, the hot keys as the
    // desktop's own shortcuts.
    gnome,
    // A wlroots desktop without a portal keyboard or a virtual keyboard.
    bare,
    // sway: the compositor's virtual keyboard, the hot keys as lines of its
    // configuration.
    sway,
};
app::SessionRouteReading waylandReading(WaylandDesktop desktop);

// sway's lines for the default pair (Super+Alt+5, Super+Alt+6), with their
// copy button.
app::DesktopShortcutsRow::Actions swayConfigurationLines();

// "Add to Desktop Shortcuts" offered; its click writes nothing.
app::DesktopShortcutsRow::Actions offeredDesktopShortcuts();

} // namespace voxlet::tools
