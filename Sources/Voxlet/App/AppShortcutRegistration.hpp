#pragma once

#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Logic/Lifecycle/AppShortcutEvent.hpp"

#include <functional>
#include <string_view>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

class HotKeyRegistrar;

// Installs the two global hot keys and publishes their key-up events.
namespace AppShortcutRegistration {

// XDG_CURRENT_DESKTOP, or empty.
std::string_view currentDesktop();

// Super+6 and Super+5 (stored as the Command flag, which maps to Super);
// Super+Alt+6 and Super+Alt+5 on GNOME and Plasma (`desktop` is
// XDG_CURRENT_DESKTOP's list), which bind Super+1...9 to their dash and task
// manager themselves, on X11 and Wayland alike, and on sway, Hyprland and
// river, whose sample configurations bind them to workspaces. A stored pair
// never changes.
HotKey readSelectionDefault(std::string_view desktop = currentDesktop());
HotKey listenDefault(std::string_view desktop = currentDesktop());

// Stores each default only where no shortcut is stored yet, then registers
// a key-up handler per name that publishes its event. Main actor.
void install(HotKeyRegistrar& registrar, std::function<void(AppShortcutEvent)> publish);

// Where the session's hot keys are KDE's global shortcuts (kglobalaccel):
// binds the pair there as well (KdeHotKeys), each release publishing its
// event, kept until the application quits. On Plasma the GlobalShortcuts
// portal comes first: the pair waits until it has bound nothing. The
// session's probe is read off the GUI thread first. Main actor.
void installDesktopRoute(SettingsStore& settings, std::function<void(AppShortcutEvent)> publish);
// The GlobalShortcuts portal bound nothing (after
// SessionRoutes::globalShortcutsBoundNothing): a pair waiting for it is
// bound in kglobalaccel now. Main actor.
void globalShortcutsBoundNothing();

} // namespace AppShortcutRegistration

} // namespace voxlet::app
