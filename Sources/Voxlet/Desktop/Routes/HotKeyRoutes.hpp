#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

class HotKeyRegistrar;
class KdeHotKeys;
class PortalHotKeys;
class SessionRoutesState;
class X11Session;

// The two global hot keys (Listen and Read Selection) on every road this
// session binds them: X key grabs through the registrar, and on a Wayland
// session the GlobalShortcuts portal or Plasma's kglobalaccel as the routes
// name them, followed when the routes change (a portal that bound nothing
// hands the keys to the next road, and the routes say so). GUI thread.
class HotKeyRoutes {
public:
    using Released = std::function<void(const std::string& name)>;

    // `x11`: the program's X connection, none on a Wayland session without
    // XWayland.
    HotKeyRoutes(std::shared_ptr<SessionRoutesState> routes, const X11Session* x11, SettingsStore& settings);
    ~HotKeyRoutes();
    HotKeyRoutes(const HotKeyRoutes&) = delete;
    HotKeyRoutes& operator=(const HotKeyRoutes&) = delete;

    // Stores each default only where no shortcut is stored yet, then
    // publishes each name's release ("listen", "readSelection") from every
    // road of the session.
    void install(Released released);

    // Super+6 and Super+5 (stored as the Command flag, which maps to Super);
    // Super+Alt+6 and Super+Alt+5 on GNOME and Plasma, which bind
    // Super+1...9 to their dash and task manager themselves, on X11 and
    // Wayland alike, and on sway, Hyprland and river, whose sample
    // configurations bind them to workspaces. A stored pair never changes.
    static HotKey readSelectionDefault(DesktopKind desktop);
    // What install does on the X grabs' road: the defaults of `desktop`
    // stored where none is, each name's release published.
    static void registerOn(HotKeyRegistrar& registrar, DesktopKind desktop, Released released);
    static HotKey listenDefault(DesktopKind desktop);
    HotKey readSelectionDefault() const;
    HotKey listenDefault() const;

private:
    void follow(const SessionRoutes& routes);

    std::shared_ptr<SessionRoutesState> routes_;
    SettingsStore& settings_;
    std::unique_ptr<HotKeyRegistrar> registrar_;
    std::unique_ptr<PortalHotKeys> portal_;
    std::unique_ptr<KdeHotKeys> kde_;
    Released released_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace voxlet::app
