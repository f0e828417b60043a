#include "WaylandFixtures.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"
#include "Voxlet/Desktop/Routes/SessionRouteTable.hpp"
#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"

namespace voxlet::tools {

app::SessionRouteReading waylandReading(WaylandDesktop desktop) {
    const bool gnome = desktop == WaylandDesktop::gnome;
    SessionProbe probe;
    probe.sessionType = "wayland";
    probe.desktop = gnome ? "GNOME" : "sway";
    probe.wayland = true;
    probe.waylandDisplay = "wayland-0";
    probe.x11Display = ":0";
    probe.displayConnects = true;
    probe.globals.compositorAnswers = true;
    if (gnome) {
        probe.portal.remoteDesktopVersion = 2;
        probe.portal.remoteDesktopDeviceTypes = PortalReadings::keyboardDevice;
    } else {
        probe.globals.dataControl = true;
        probe.globals.layerShell = true;
        probe.globals.virtualKeyboard = desktop == WaylandDesktop::sway;
    }
    probe.busRead = true;
    probe.trayHost = true;
    return app::SessionRouteReading{true, app::SessionRouteTable::choose(probe)};
}

app::DesktopShortcutsRow::Actions swayConfigurationLines() {
    app::DesktopShortcutsRow::Actions actions;
    actions.configurationLines = [] {
        using namespace app::KeyCodeTable;
        return app::CompositorBindings::lines(app::CompositorBindings::Syntax::sway,
                                              app::HotKey{key5, commandFlag | optionFlag},
                                              app::HotKey{key6, commandFlag | optionFlag}, "voxlet");
    };
    return actions;
}

app::DesktopShortcutsRow::Actions offeredDesktopShortcuts() {
    app::DesktopShortcutsRow::Actions actions;
    actions.offered = [] { return true; };
    actions.write = [] { return false; };
    return actions;
}

} // namespace voxlet::tools
