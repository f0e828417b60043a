// The route each need takes, chosen from every shape of session the probe
// can read, and Qt's platform chosen from the environment.
#include "Voxlet/Desktop/SessionRoutes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using R = SessionRoutes;

SessionProbe x11(bool xtest) {
    SessionProbe probe;
    probe.sessionType = "x11";
    probe.x11Display = ":0";
    probe.displayConnects = true;
    probe.hasXTest = xtest;
    return probe;
}

SessionProbe wayland(std::string desktop, bool xwayland) {
    SessionProbe probe;
    probe.sessionType = "wayland";
    probe.desktop = std::move(desktop);
    probe.wayland = true;
    probe.waylandDisplay = "wayland-0";
    probe.globals.compositorAnswers = true;
    if (xwayland) {
        probe.x11Display = ":1";
        probe.displayConnects = true;
        probe.hasXTest = true; // XWayland has it, yet it reaches no Wayland window
    }
    return probe;
}

SessionProbe withPortal(SessionProbe probe, std::optional<std::uint32_t> remoteDesktop, std::uint32_t devices,
                        std::optional<std::uint32_t> globalShortcuts) {
    probe.portal.remoteDesktopVersion = remoteDesktop;
    probe.portal.remoteDesktopDeviceTypes = devices;
    probe.portal.globalShortcutsVersion = globalShortcuts;
    return probe;
}

TEST(SessionRoutes, EachProbeShapePicksItsRoutesAndTrust) {
    struct Case {
        std::string name;
        SessionProbe probe;
        R::PostedKeys postedKeys;
        R::HotKeys hotKeys;
        R::Selections selections;
        R::Overlay overlay;
        std::string missing;
    };
    SessionProbe noDisplay;
    noDisplay.x11Display = ":9";
    SessionProbe sway = wayland("sway", true);
    sway.globals.dataControl = sway.globals.virtualKeyboard = sway.globals.foreignToplevel = true;
    SessionProbe plasma = withPortal(wayland("KDE", true), 1, 7, 1);
    plasma.kglobalaccel = true;
    SessionProbe plasmaWithoutPortalShortcuts = withPortal(wayland("KDE", true), 1, 7, std::nullopt);
    plasmaWithoutPortalShortcuts.kglobalaccel = true;
    SessionProbe swayWithKglobalaccel = sway;
    swayWithKglobalaccel.kglobalaccel = true;
    SessionProbe river = wayland("river", false);
    river.globals.virtualKeyboard = true;
    SessionProbe hyprland = wayland("Hyprland", true);
    hyprland.globals.virtualKeyboard = true;
    SessionProbe swayAlone = wayland("sway", false);
    swayAlone.globals.dataControl = true;
    auto plasmaWithDataControl = withPortal(wayland("KDE", true), 1, 7, 1);
    plasmaWithDataControl.globals.dataControl = true;
    // A GNOME that offered data-control would still keep its bridge.
    auto gnomeWithDataControl = withPortal(wayland("GNOME", true), 1, 3, std::nullopt);
    gnomeWithDataControl.globals.dataControl = true;
    const std::vector<Case> cases{
        {"X11 with XTEST", x11(true), R::PostedKeys::xtest, R::HotKeys::x11Grabs, R::Selections::x11,
         R::Overlay::overrideRedirect, ""},
        {"X11 without XTEST", x11(false), R::PostedKeys::none, R::HotKeys::x11Grabs, R::Selections::x11,
         R::Overlay::overrideRedirect, "XTEST missing"},
        {"no X server", noDisplay, R::PostedKeys::none, R::HotKeys::none, R::Selections::none,
         R::Overlay::notifications, "no X display"},
        // GNOME 43: RemoteDesktop (keyboard and pointer), no GlobalShortcuts.
        {"GNOME 43", withPortal(wayland("ubuntu:GNOME", true), 1, 3, std::nullopt), R::PostedKeys::remoteDesktopPortal,
         R::HotKeys::desktopShortcuts, R::Selections::xwayland, R::Overlay::xwayland, ""},
        // GNOME with a GlobalShortcuts interface (another backend's, or GNOME
        // 48's): its own custom shortcuts stay the route.
        {"GNOME with GlobalShortcuts", withPortal(wayland("GNOME", true), 2, 3, 1), R::PostedKeys::remoteDesktopPortal,
         R::HotKeys::desktopShortcuts, R::Selections::xwayland, R::Overlay::xwayland, ""},
        // A portal whose RemoteDesktop offers no keyboard types nothing.
        {"GNOME pointer only", withPortal(wayland("GNOME", true), 1, 2, std::nullopt), R::PostedKeys::none,
         R::HotKeys::desktopShortcuts, R::Selections::xwayland, R::Overlay::xwayland, "no portal keyboard"},
        {"Plasma without data-control", withPortal(wayland("KDE", true), 1, 7, 1), R::PostedKeys::remoteDesktopPortal,
         R::HotKeys::globalShortcutsPortal, R::Selections::xwayland, R::Overlay::xwayland, ""},
        // Plasma with kglobalaccel on the bus (KWin hosts it): the portal
        // first, kglobalaccel where it binds nothing (below); without the
        // portal's shortcuts, kglobalaccel at once.
        {"Plasma with kglobalaccel", plasma, R::PostedKeys::remoteDesktopPortal, R::HotKeys::globalShortcutsPortal,
         R::Selections::xwayland, R::Overlay::xwayland, ""},
        {"Plasma without the portal's shortcuts", plasmaWithoutPortalShortcuts, R::PostedKeys::remoteDesktopPortal,
         R::HotKeys::kglobalaccel, R::Selections::xwayland, R::Overlay::xwayland, ""},
        {"kglobalaccel elsewhere", swayWithKglobalaccel, R::PostedKeys::virtualKeyboard,
         R::HotKeys::compositorBindings, R::Selections::dataControl, R::Overlay::xwayland, ""},
        // wlroots' portal has neither interface: keys go through the
        // compositor's virtual keyboard, hot keys are the compositor's
        // bindings running voxlet.
        {"sway", sway, R::PostedKeys::virtualKeyboard, R::HotKeys::compositorBindings, R::Selections::dataControl,
         R::Overlay::xwayland, ""},
        {"river", river, R::PostedKeys::virtualKeyboard, R::HotKeys::compositorBindings, R::Selections::none,
         R::Overlay::notifications, ""},
        // Hyprland's portal binds GlobalShortcuts; it has no RemoteDesktop.
        {"Hyprland", withPortal(hyprland, std::nullopt, 0, 1), R::PostedKeys::virtualKeyboard,
         R::HotKeys::globalShortcutsPortal, R::Selections::xwayland, R::Overlay::xwayland, ""},
        // A wlroots compositor built without the virtual keyboard posts nothing.
        {"sway without a virtual keyboard", wayland("sway", true), R::PostedKeys::none,
         R::HotKeys::compositorBindings, R::Selections::xwayland, R::Overlay::xwayland, "no portal keyboard"},
        // Another desktop without a portal's shortcuts: the system settings.
        {"Xfce on Wayland", wayland("XFCE", true), R::PostedKeys::none, R::HotKeys::systemSettings,
         R::Selections::xwayland, R::Overlay::xwayland, "no portal keyboard"},
        // A portal keyboard comes first where both are offered.
        {"a portal keyboard beside a virtual one", withPortal(sway, 1, 1, std::nullopt),
         R::PostedKeys::remoteDesktopPortal, R::HotKeys::compositorBindings, R::Selections::dataControl,
         R::Overlay::xwayland, ""},
        {"Plasma with data-control", plasmaWithDataControl, R::PostedKeys::remoteDesktopPortal,
         R::HotKeys::globalShortcutsPortal, R::Selections::dataControl, R::Overlay::xwayland, ""},
        {"GNOME offering data-control", gnomeWithDataControl, R::PostedKeys::remoteDesktopPortal,
         R::HotKeys::desktopShortcuts, R::Selections::xwayland, R::Overlay::xwayland, ""},
        {"sway without XWayland", swayAlone, R::PostedKeys::none, R::HotKeys::compositorBindings,
         R::Selections::dataControl, R::Overlay::notifications, "no portal keyboard"},
        // weston's headless backend: nothing offered, no XWayland.
        {"weston", wayland("", false), R::PostedKeys::none, R::HotKeys::none, R::Selections::none,
         R::Overlay::notifications, "no portal keyboard and no hot-key route"},
        {"GNOME without XWayland", withPortal(wayland("GNOME", false), 1, 3, std::nullopt),
         R::PostedKeys::remoteDesktopPortal, R::HotKeys::desktopShortcuts, R::Selections::none,
         R::Overlay::notifications, ""},
    };
    for (const auto& c : cases) {
        const auto routes = R::choose(c.probe);
        EXPECT_EQ(routes.postedKeys, c.postedKeys) << c.name;
        EXPECT_EQ(routes.hotKeys, c.hotKeys) << c.name;
        EXPECT_EQ(routes.selections, c.selections) << c.name;
        EXPECT_EQ(routes.overlay, c.overlay) << c.name;
        EXPECT_EQ(routes.missing(c.probe), c.missing) << c.name;
        EXPECT_EQ(routes.trusted(), c.missing.empty()) << c.name;
        // The Wayland rules: wait for the hot key's release, PRIMARY only
        // from a named target, the front application also through AT-SPI.
        EXPECT_EQ(routes.waitsForHotKeyRelease, c.probe.wayland) << c.name;
        EXPECT_EQ(routes.primaryNeedsNamedTarget, c.probe.wayland) << c.name;
        EXPECT_EQ(routes.frontApplication == R::FrontApplication::ewmhThenAccessibility, c.probe.wayland) << c.name;
    }
}

TEST(SessionRoutes, TheReadingsSayWhichRouteEachNeedTakes) {
    const auto gnome = withPortal(wayland("GNOME", true), 1, 3, std::nullopt);
    EXPECT_EQ(R::choose(gnome).lines(),
              (std::vector<std::string>{"posted keys: RemoteDesktop portal, asks once per start",
                                        "hot keys: desktop shortcuts running voxlet",
                                        "clipboard: X11 selections through XWayland",
                                        "front application: the X window manager, else the accessibility bus",
                                        "overlay: an X window through XWayland"}));
    EXPECT_EQ(gnome.lines(),
              (std::vector<std::string>{"session: Wayland (GNOME)", "XWayland: :1",
                                        "Wayland globals: data-control no, virtual keyboard no, foreign toplevel no, "
                                        "layer shell no",
                                        "portal RemoteDesktop: version 1 (keyboard, pointer)",
                                        "portal GlobalShortcuts: not offered", "kglobalaccel: not running"}));
    // A portal with restore tokens asks once, not at every start.
    EXPECT_EQ(R::choose(withPortal(wayland("GNOME", true), 2, 1, 1)).lines().front(),
              "posted keys: RemoteDesktop portal, asks once");
    auto sway = wayland("sway", true);
    sway.globals.dataControl = true;
    EXPECT_EQ(R::choose(sway).lines()[2], "clipboard: Wayland data-control, on the program's own connection");
    const auto weston = R::choose(wayland("", false)).lines();
    EXPECT_EQ(weston[0], "posted keys: none on this desktop \u2014 transcripts stay on the clipboard");
    EXPECT_EQ(weston[1], "hot keys: none on this desktop");
    EXPECT_EQ(weston[4], "overlay: none; notices go to the notification service");
    sway.globals.virtualKeyboard = true;
    EXPECT_EQ(R::choose(sway).lines()[0], "posted keys: the compositor's virtual keyboard");
    EXPECT_EQ(R::choose(sway).lines()[1], "hot keys: lines in the compositor's configuration running voxlet");
    EXPECT_EQ(R::choose(wayland("XFCE", true)).lines()[1], "hot keys: set in the system settings");
    SessionProbe plasma = withPortal(wayland("KDE", true), 1, 7, 1);
    plasma.kglobalaccel = true;
    // Where Plasma's portal bound nothing.
    EXPECT_EQ(describe(R::afterGlobalShortcuts(plasma)),
              "hot keys: KDE global shortcuts, changeable in the system settings");
}

TEST(SessionRoutes, XcbIsChosenOnAWaylandSessionWithXWaylandUnlessQtsPlatformIsSet) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env environment;
        std::optional<std::string> platform;
    };
    const std::vector<Case> cases{
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, "xcb"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb"},
        // No XWayland: Qt's own wayland platform, without the overlay.
        {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ""}}, std::nullopt},
        // The user's choice stands.
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, std::nullopt},
        // An X11 session is Qt's to read.
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, std::nullopt},
        {{{"DISPLAY", ":0"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const SessionProbe::Environment environment = [&c](std::string_view name) -> std::optional<std::string> {
            const auto found = c.environment.find(std::string(name));
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(R::qtPlatform(environment), c.platform) << c.environment.size();
    }
}

TEST(SessionProbe, TheDesktopIsOneOfTheListsEntries) {
    SessionProbe probe;
    for (const auto& [desktop, gnome] : std::vector<std::pair<std::string, bool>>{
             {"GNOME", true}, {"ubuntu:GNOME", true}, {"GNOME:GNOME-Classic", true}, {"GNOME-Flashback", false},
             {"KDE", false}, {"", false}, {"X-GNOME", false}}) {
        probe.desktop = desktop;
        EXPECT_EQ(probe.onDesktop("GNOME"), gnome) << desktop;
    }
}

} // namespace
} // namespace voxlet::app::test
