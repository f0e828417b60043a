#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <string>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

// The hot keys as the desktop's own shortcuts, where the session's route for
// them is one (GNOME on Wayland: custom shortcuts running voxlet's
// commands). Written only on the user's click; a recorded shortcut rewrites
// them once written; Maintenance removes them. Blocking (the desktop's
// settings); never on a hot path.
namespace DesktopShortcuts {

// Whether this session takes the hot keys as desktop shortcuts.
bool offered(const SessionRoutes& routes);
// Writes Listen and Read with the combinations stored in `settings`, running
// `program`; true once written.
bool write(const SettingsStore& settings, const std::string& program);
// Whether Voxlet's shortcuts are written.
bool written();
// Writes them again when they are written (after a recorded shortcut).
void refresh(const SessionRoutes& routes, const SettingsStore& settings, const std::string& program);
// Removes what Voxlet wrote or registered with the desktop (GNOME's custom
// shortcuts, Plasma's global shortcuts); true when something was removed.
bool remove();

} // namespace DesktopShortcuts

} // namespace voxlet::app
