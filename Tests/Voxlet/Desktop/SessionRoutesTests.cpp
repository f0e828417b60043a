// The route each need takes, chosen from every shape of session the probe
// can read, the desktop told by what the session offers, the one value
// replaced whole when the session is read again, and Qt's platform chosen
// from the environment.
#include "Voxlet/Desktop/Routes/SessionProbeReader.hpp"
#include "Voxlet/Desktop/Routes/SessionRouteTable.hpp"
#include "Voxlet/Desktop/Routes/SessionRoutesState.hpp"

#include "VoxletCore/Foundation/SessionGuidance.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include <map>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using R = SessionRoutes;
using SessionRouteTable::choose;

// An X11 session whose display connects, so XTEST is the one thing that varies. It decides the
// posted keys alone: without it the hot keys, selections and overlay keep their X11 routes, yet
// the session counts as untrusted.
SessionProbe x11(bool xtest) {
    SessionProbe probe;
    probe.sessionType = "x11";
    probe.x11Display = ":0";
    probe.displayConnects = true;
    probe.hasXTest = xtest;
    return probe;
}

// A Wayland session whose compositor and bus were read but offer nothing yet: no portal interface,
// no data-control, no virtual keyboard. Tests add what they need on top. With `xwayland` false the
// X fields keep their defaults, which is what sends the overlay to notifications.
SessionProbe wayland(std::string desktop, bool xwayland) {
    SessionProbe probe;
    probe.sessionType = "wayland";
    probe.desktop = std::move(desktop);
    probe.wayland = true;
    probe.waylandDisplay = "wayland-0";
    probe.globals.compositorAnswers = true;
    probe.busRead = true;
    if (xwayland) {
        probe.x11Display = ":1";
        probe.displayConnects = true;
        probe.hasXTest = true; // XWayland has it, yet it reaches no Wayland window
    }
    return probe;
}

// Takes the probe by value, so the caller's own stays as it was. A version of nullopt means the
// interface is not offered. `devices` is the portal's bit mask, 1 for keyboard and 2 for pointer:
// 3 types, 2 alone does not, and 7 adds the touchscreen.
SessionProbe withPortal(SessionProbe probe, std::optional<std::uint32_t> remoteDesktop, std::uint32_t devices,
                        std::optional<std::uint32_t> globalShortcuts) {
    probe.portal.remoteDesktopVersion = remoteDesktop;
    probe.portal.remoteDesktopDeviceTypes = devices;
    probe.portal.globalShortcutsVersion = globalShortcuts;
    return probe;
}

// An environment of the test's own.
SessionProbeReader::Environment lookupIn(const std::map<std::string, std::string>& environment) {
    // Captures a copy of the map, because callers pass maps that are gone once the statement ends.
    // A name that is absent gives nullopt while one set to nothing gives an empty string, a
    // difference the `DISPLAY` cases below rely on.
    return [environment](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(std::string(name));
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
}

TEST(SessionRoutes, EachProbeShapePicksItsRoutesAndTrust) {
    // One row gives a probe and the routes expected of it. `missing` does double duty: it is the
    // exact text expected, and its being empty is what says the session should be trusted.
    struct Case {
        std::string name;
        SessionProbe probe;
        R::PostedKeys postedKeys;
        R::HotKeys hotKeys;
        R::Selections selections;
        R::Overlay overlay;
        std::string missing;
    };
    // A display that is named but was not reached. The name in `x11Display` must not be enough for
    // the X11 routes, so this row expects none of them and "no X display".
    SessionProbe noDisplay;
    noDisplay.x11Display = ":9";
    SessionProbe sway = wayland("sway", true);
    sway.globals.dataControl = sway.globals.virtualKeyboard = sway.globals.foreignToplevel = true;
    SessionProbe plasma = withPortal(wayland("KDE", true), 1, 7, 1);
    plasma.kglobalaccel = true;
    SessionProbe plasmaWithoutPortalShortcuts = withPortal(wayland("KDE", true), 1, 7, std::nullopt);
    plasmaWithoutPortalShortcuts.kglobalaccel = true;
    // Copied after sway's globals are set, so the two probes differ in kglobalaccel alone. The
    // expected routes are the same as sway's: that service on the bus gives no KDE route on
    // another desktop.
    SessionProbe swayWithKglobalaccel = sway;
    swayWithKglobalaccel.kglobalaccel = true;
    // Has the virtual keyboard but neither data-control nor XWayland. Keys can be posted, so the
    // session is trusted even though it has no selections route and its overlay falls back to
    // notifications.
    SessionProbe river = wayland("river", false);
    river.globals.virtualKeyboard = true;
    // Has no data-control, so its selections must go through XWayland. Its portal is added in the
    // table, with GlobalShortcuts and no RemoteDesktop, which splits the two needs: keys by the
    // virtual keyboard, hot keys by the portal.
    SessionProbe hyprland = wayland("Hyprland", true);
    hyprland.globals.virtualKeyboard = true;
    // The reverse of river: data-control without a virtual keyboard. The clipboard route is found,
    // yet the session stays untrusted because nothing can post keys.
    SessionProbe swayAlone = wayland("sway", false);
    swayAlone.globals.dataControl = true;
    // The counterpart of the GNOME probe below. The same global moves Plasma's selections from
    // XWayland to data-control, while GNOME's stay where they were.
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
    // The checks are EXPECT, not ASSERT, so a wrong route in one row does not hide the rows after
    // it. Each message carries the row's name, since the line number is the same for them all.
    for (const auto& c : cases) {
        const auto routes = choose(c.probe);
        EXPECT_EQ(routes.postedKeys, c.postedKeys) << c.name;
        EXPECT_EQ(routes.hotKeys, c.hotKeys) << c.name;
        EXPECT_EQ(routes.selections, c.selections) << c.name;
        EXPECT_EQ(routes.overlay, c.overlay) << c.name;
        EXPECT_EQ(routes.missing(), c.missing) << c.name;
        // Ties the two answers together: a session is trusted exactly when nothing is missing. A
        // route of none need not break trust by itself, as GNOME without XWayland shows: it has no
        // selections route and still expects an empty text.
        EXPECT_EQ(routes.trusted(), c.missing.empty()) << c.name;
        // The Wayland rules: wait for the hot key's release, PRIMARY only
        // from a named target, the front application also through AT-SPI.
        EXPECT_EQ(routes.waitsForHotKeyRelease, c.probe.wayland) << c.name;
        EXPECT_EQ(routes.primaryNeedsNamedTarget, c.probe.wayland) << c.name;
        // Compares two truths, so it checks both directions: each Wayland row must use the
        // accessibility bus as well, and each other row, the one with no display included, must
        // not.
        EXPECT_EQ(routes.frontApplication == R::FrontApplication::ewmhThenAccessibility, c.probe.wayland) << c.name;
    }
}

// Fixes the wording and the order of the lines: posted keys, hot keys, clipboard, front
// application, overlay. The checks further down pick lines by index, so index 2 is the clipboard
// and index 4 the overlay.
TEST(SessionRoutes, TheReadingsSayWhichRouteEachNeedTakes) {
    const auto gnome = withPortal(wayland("GNOME", true), 1, 3, std::nullopt);
    EXPECT_EQ(choose(gnome).routeLines(),
              (std::vector<std::string>{"posted keys: RemoteDesktop portal, asks once per start",
                                        "hot keys: desktop shortcuts running voxlet",
                                        "clipboard: X11 selections through XWayland",
                                        "front application: the X window manager, else the accessibility bus",
                                        "overlay: an X window through XWayland"}));
    // These lines tell what was read, not what was chosen. The device mask 3 is spelled out as
    // keyboard and pointer, and an interface with no version reads as not offered.
    EXPECT_EQ(gnome.lines(),
              (std::vector<std::string>{"session: Wayland (GNOME)", "XWayland: :1",
                                        "Wayland globals: data-control no, virtual keyboard no, foreign toplevel no, "
                                        "layer shell no",
                                        "portal RemoteDesktop: version 1 (keyboard, pointer)",
                                        "portal GlobalShortcuts: not offered", "kglobalaccel: not running"}));
    // A portal with restore tokens asks once, not at every start.
    EXPECT_EQ(choose(withPortal(wayland("GNOME", true), 2, 1, 1)).routeLines().front(),
              "posted keys: RemoteDesktop portal, asks once");
    // Built up in two steps. With data-control alone the clipboard line can be checked; the
    // virtual keyboard is added further down for the posted-keys line.
    auto sway = wayland("sway", true);
    sway.globals.dataControl = true;
    EXPECT_EQ(choose(sway).routeLines()[2], "clipboard: Wayland data-control, on the program's own connection");
    // The session that offers nothing still gives a line for each need, so the indexes hold here
    // too and each line says what the user is left with.
    const auto weston = choose(wayland("", false)).routeLines();
    EXPECT_EQ(weston[0], "posted keys: none on this desktop \u2014 transcripts stay on the clipboard");
    EXPECT_EQ(weston[1], "hot keys: none on this desktop");
    EXPECT_EQ(weston[4], "overlay: none; notices go to the notification service");
    sway.globals.virtualKeyboard = true;
    EXPECT_EQ(choose(sway).routeLines()[0], "posted keys: the compositor's virtual keyboard");
    EXPECT_EQ(choose(sway).routeLines()[1], "hot keys: lines in the compositor's configuration running voxlet");
    EXPECT_EQ(choose(wayland("XFCE", true)).routeLines()[1], "hot keys: set in the system settings");
    SessionProbe plasma = withPortal(wayland("KDE", true), 1, 7, 1);
    plasma.kglobalaccel = true;
    // Where Plasma's portal bound nothing.
    SessionFacts boundNothing;
    // The probe still offers GlobalShortcuts, so the probe alone would choose the portal. This
    // fact, learned while running, overrides it and moves the hot keys to kglobalaccel, which the
    // same probe has on the bus.
    boundNothing.globalShortcutsBoundNothing = true;
    EXPECT_EQ(choose(plasma, boundNothing).routeLines()[1],
              "hot keys: KDE global shortcuts, changeable in the system settings");
    // The whole value's lines are the probe's, then the routes'.
    auto all = gnome.lines();
    for (const auto& line : choose(gnome).routeLines()) all.push_back(line);
    EXPECT_EQ(choose(gnome).lines(), all);
}

// The choice needs two things at once: a Wayland session, told by its type or by its display, and
// a `DISPLAY` that is not empty. `DISPLAY` alone does not show that the session is Wayland, so the
// last row expects no choice.
TEST(SessionRoutes, XcbIsChosenOnAWaylandSessionWithXWaylandUnlessQtsPlatformIsSet) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env environment;
        // Empty means that nothing is to be forced and Qt picks its own platform.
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
        EXPECT_EQ(SessionProbeReader::qtPlatform(lookupIn(c.environment)), c.platform) << c.environment.size();
    }
}

// The desktop is a list parted by colons, and an entry must match whole. "ubuntu:GNOME" has the
// entry GNOME, while "GNOME-Flashback" and "X-GNOME" merely contain the word; a plain substring
// search would take them for GNOME.
TEST(SessionProbe, TheDesktopIsOneOfTheListsEntries) {
    SessionProbe probe;
    for (const auto& [desktop, gnome] : std::vector<std::pair<std::string, bool>>{
             {"GNOME", true}, {"ubuntu:GNOME", true}, {"GNOME:GNOME-Classic", true}, {"GNOME-Flashback", false},
             {"KDE", false}, {"", false}, {"X-GNOME", false}}) {
        probe.desktop = desktop;
        EXPECT_EQ(probe.onDesktop("GNOME"), gnome) << desktop;
    }
}

// Signs from the running session come before the name, and the name is used where there are none.
// Telling unnamed from other matters for the hot keys: the first may have no route at all, the
// second is sent to its system settings.
TEST(SessionProbe, TheDesktopIsToldByWhatTheSessionOffersFirst) {
    struct Case {
        std::string name;
        std::function<void(SessionProbe&)> shape;
        DesktopKind kind;
    };
    const std::vector<Case> cases{
        {"sway naming nothing, its socket answering", [](SessionProbe& p) { p.swaySocketAnswers = true; },
         DesktopKind::sway},
        {"sway's socket under another desktop's name",
         [](SessionProbe& p) {
             // The name and the socket disagree on purpose, and the socket that answers must win.
             p.desktop = "GNOME";
             p.swaySocketAnswers = true;
         },
         DesktopKind::sway},
        {"Hyprland's instance", [](SessionProbe& p) { p.hyprlandInstance = true; }, DesktopKind::hyprland},
        {"GNOME's shell on the bus, no name", [](SessionProbe& p) { p.gnomeShell = true; }, DesktopKind::gnome},
        {"a Plasma session with kglobalaccel",
         [](SessionProbe& p) {
             // Both signs are set here, and the next row sets kglobalaccel alone and must stay
             // unnamed. The bus service by itself therefore does not make a session KDE.
             p.kdeFullSession = true;
             p.kglobalaccel = true;
         },
         DesktopKind::kde},
        {"kglobalaccel alone (a KDE program elsewhere)", [](SessionProbe& p) { p.kglobalaccel = true; },
         DesktopKind::unnamed},
        {"GNOME by name", [](SessionProbe& p) { p.desktop = "ubuntu:GNOME"; }, DesktopKind::gnome},
        {"KDE by name", [](SessionProbe& p) { p.desktop = "KDE"; }, DesktopKind::kde},
        {"river by name", [](SessionProbe& p) { p.desktop = "river"; }, DesktopKind::river},
        {"another name", [](SessionProbe& p) { p.desktop = "XFCE"; }, DesktopKind::other},
        {"nothing at all", [](SessionProbe&) {}, DesktopKind::unnamed},
    };
    for (const auto& c : cases) {
        // A fresh unnamed session for each row, so what one row sets cannot reach the next and the
        // kind comes from that row's `shape` alone.
        auto probe = wayland("", false);
        c.shape(probe);
        EXPECT_EQ(probe.kind(), c.kind) << c.name;
    }
}

TEST(SessionRoutes, SessionsNamedNowhereAreUsableWhereTheyType) {
    // sway 1.7 as Debian starts it: no XDG_CURRENT_DESKTOP, its socket set.
    auto sway = wayland("", true);
    sway.swaySocketAnswers = true;
    sway.globals.dataControl = sway.globals.virtualKeyboard = sway.globals.foreignToplevel = true;
    const auto swayRoutes = choose(sway);
    EXPECT_TRUE(swayRoutes.trusted()) << swayRoutes.missing();
    EXPECT_EQ(swayRoutes.hotKeys, R::HotKeys::compositorBindings);
    EXPECT_EQ(swayRoutes.postedKeys, R::PostedKeys::virtualKeyboard);
    EXPECT_EQ(swayRoutes.selections, R::Selections::dataControl);
    EXPECT_EQ(sway.lines().front(), "session: Wayland (sway)");
    // A compositor that types for other programs but says nothing of itself.
    auto unnamed = wayland("", false);
    unnamed.globals.virtualKeyboard = unnamed.globals.dataControl = true;
    const auto unnamedRoutes = choose(unnamed);
    EXPECT_TRUE(unnamedRoutes.trusted()) << unnamedRoutes.missing();
    // An unnamed compositor without a virtual keyboard gets no hot-key route, as the weston row
    // shows. Once it can type, the user is pointed to the compositor's own settings, and that is
    // enough for the session to be trusted.
    EXPECT_EQ(unnamedRoutes.hotKeys, R::HotKeys::compositorSettings);
    EXPECT_EQ(unnamed.lines().front(), "session: Wayland (an unnamed compositor)");
}

// One probe is read twice with nothing but the Plasma version changed, so each difference comes
// from that number. On 5 the portal's GlobalShortcuts is passed over although it is offered; on 6
// the same interface is used.
TEST(SessionRoutes, PlasmaFiveGrantsWithoutADialogAndBindsThroughKglobalaccel) {
    auto plasma = withPortal(wayland("KDE", true), 1, 7, 1);
    plasma.kglobalaccel = true;
    plasma.kdeFullSession = true;
    plasma.plasmaVersion = 5;
    const auto five = choose(plasma);
    EXPECT_EQ(five.hotKeys, R::HotKeys::kglobalaccel);
    EXPECT_EQ(five.consent, R::Consent::grantsWithoutAsking);
    EXPECT_FALSE(five.asksConsent());
    EXPECT_EQ(five.routeLines().front(), "posted keys: RemoteDesktop portal, granted without a dialog");
    // No dialog will appear, so there must be no note that announces one. On 6 the note comes
    // back.
    EXPECT_FALSE(SessionGuidance::Wayland::consentNoteFor(five));
    plasma.plasmaVersion = 6;
    const auto six = choose(plasma);
    EXPECT_EQ(six.hotKeys, R::HotKeys::globalShortcutsPortal);
    EXPECT_TRUE(six.asksConsent());
    EXPECT_EQ(SessionGuidance::Wayland::consentNoteFor(six), SessionGuidance::Wayland::consentNote);
}

// The probe still offers a portal keyboard, and without the refusal it would be trusted. The
// refusal is a fact handed to `choose` beside the probe, and trust, the missing text, the route
// line, the guidance and the consent note must all follow it.
TEST(SessionRoutes, ARefusalInThisRunIsWhatEveryReadingSays) {
    const auto gnome = withPortal(wayland("GNOME", true), 1, 3, std::nullopt);
    SessionFacts refused;
    refused.consent = SessionFacts::Consent::refused;
    const auto routes = choose(gnome, refused);
    EXPECT_FALSE(routes.trusted());
    EXPECT_EQ(routes.missing(), "the desktop refused remote interaction until Voxlet starts again");
    EXPECT_EQ(routes.routeLines().front(), "posted keys: RemoteDesktop portal, refused until Voxlet starts again");
    const auto sections = SessionGuidance::Wayland::sectionsFor(routes);
    // ASSERT, because the next line reads the first section and must not run on an empty list.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].title, SessionGuidance::Wayland::refusedKeyboard.title);
    EXPECT_FALSE(SessionGuidance::Wayland::consentNoteFor(routes)) << "nothing will ask in this run";
}

// A section appears for what the session lacks. GNOME without a portal gets one, since its desktop
// shortcuts still serve as hot keys; the other rows get two, the keyboard section before the
// shortcuts one. The titles are compared as lists, so their order counts.
TEST(SessionGuidance, EachDesktopIsShownItsOwnSteps) {
    namespace W = SessionGuidance::Wayland;
    struct Case {
        std::string name;
        SessionProbe probe;
        std::vector<std::string_view> titles;
    };
    auto gnomeNoPortal = wayland("GNOME", true);
    auto kdeNoPortal = wayland("KDE", true);
    auto swayNoKeyboard = wayland("", false);
    // Named by nothing but its socket, so the guidance must follow the kind told from the session
    // rather than the desktop's name.
    swayNoKeyboard.swaySocketAnswers = true;
    auto weston = wayland("", false);
    auto xfce = wayland("XFCE", true);
    const std::vector<Case> cases{
        {"GNOME without its portal", gnomeNoPortal, {W::gnomeNoKeyboard.title}},
        {"Plasma without its portal", kdeNoPortal, {W::kdeNoKeyboard.title, W::otherShortcuts.title}},
        {"sway without a virtual keyboard", swayNoKeyboard,
         {W::compositorNoKeyboard.title, W::compositorShortcuts.title}},
        {"a compositor offering nothing", weston, {W::compositorNoKeyboard.title, W::otherShortcuts.title}},
        {"another desktop", xfce, {W::compositorNoKeyboard.title, W::otherShortcuts.title}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> titles;
        for (const auto& section : W::sectionsFor(choose(c.probe))) titles.push_back(section.title);
        EXPECT_EQ(titles, c.titles) << c.name;
        for (const auto& section : W::sectionsFor(choose(c.probe))) {
            for (const auto& step : section.steps) {
                // Steps for other desktops must not send the user to a GNOME tool. The search
                // minds case: it looks for "gnome" as a command would spell it, not for the
                // desktop's name in capitals.
                if (c.probe.kind() != DesktopKind::gnome) {
                    EXPECT_EQ(step.find("gnome"), std::string_view::npos) << c.name << ": " << step;
                }
            }
        }
    }
}

TEST(SessionRoutesState, AReadingAgainReplacesTheWholeValueOnceAndItsReadersFollow) {
    // The login's portal is still starting: the first reading has none.
    auto local = wayland("GNOME", true);
    local.busRead = false;
    // Counts the calls of the reader given to `make`. It is atomic so that the reader may run on
    // another thread than the test's.
    std::atomic<int> readings{0};
    const auto state = SessionRoutesState::make(local, [&readings] {
        ++readings;
        return withPortal(wayland("GNOME", true), 1, 3, std::nullopt);
    });
    // `make` publishes the routes of the local probe without calling the reader, so there is a
    // value to use at once, if one with no way to post keys.
    EXPECT_FALSE(state->current()->probe.busRead);
    EXPECT_EQ(state->current()->postedKeys, R::PostedKeys::none);
    std::vector<R::PostedKeys> heard;
    std::mutex heardMutex;
    // Subscribing does not deliver the present value: `heard` must later hold exactly one entry,
    // the one from the new reading. The mutex is there because the call may come from another
    // thread.
    state->subscribe([&](const SessionRoutes& routes) {
        std::lock_guard lock(heardMutex);
        heard.push_back(routes.postedKeys);
    });
    state->readAgain();
    // Waits up to ten seconds for the reading asked for above. By the time it returns, the value
    // is replaced, the generation has gone from 0 to 1 and the subscriber has been told.
    const auto read = state->read(std::chrono::seconds(10));
    EXPECT_TRUE(read->probe.busRead);
    EXPECT_EQ(read->postedKeys, R::PostedKeys::remoteDesktopPortal);
    EXPECT_TRUE(read->trusted());
    EXPECT_EQ(state->generation(), 1u);
    {
        std::lock_guard lock(heardMutex);
        EXPECT_EQ(heard, std::vector<R::PostedKeys>{R::PostedKeys::remoteDesktopPortal});
    }
    // A refusal stays through another reading of the same portal; a portal
    // that went and came back is asked again.
    state->learn([](SessionFacts& facts) { facts.consent = SessionFacts::Consent::refused; });
    EXPECT_FALSE(state->current()->trusted());
    state->replaceProbe(withPortal(wayland("GNOME", true), 1, 3, std::nullopt));
    EXPECT_TRUE(state->current()->refused());
    state->learn([](SessionFacts& facts) { facts.consent = SessionFacts::Consent::closed; });
    // This probe has no portal, so what was learned of the old one is dropped and consent goes
    // from closed back to not asked. The replacement before it kept the refusal because its portal
    // was still there.
    state->replaceProbe(wayland("GNOME", true));
    EXPECT_EQ(state->current()->facts.consent, SessionFacts::Consent::notAsked);
    // Still one: `learn` and `replaceProbe` choose the routes again from what they are given and
    // do not call the reader.
    EXPECT_EQ(readings.load(), 1);
}

// The session type decides when it is set, so "x11" or "tty" beats a `WAYLAND_DISPLAY` that is
// also there. The display is consulted when there is no type.
TEST(SessionProbeReader, AWaylandSessionIsNamedByItsTypeOrItsDisplay) {
    using Env = std::map<std::string, std::string>;
    for (const auto& [environment, wayland] : std::vector<std::pair<Env, bool>>{
             {{{"XDG_SESSION_TYPE", "wayland"}}, true},
             // sway 1.7 sets no session type.
             {{{"WAYLAND_DISPLAY", "wayland-1"}}, true},
             {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}}, false},
             {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}}, false},
             {{{"DISPLAY", ":0"}}, false},
             {{}, false},
         }) {
        EXPECT_EQ(SessionProbeReader::waylandSession(lookupIn(environment)), wayland) << environment.size();
    }
}

// Uses a real listening socket, since the reader must find out whether anyone answers and not
// merely whether the path exists.
TEST(SessionProbeReader, SwaysSocketTellsSwayWhereNoDesktopIsNamed) {
    // The process id keeps test processes that run at the same time out of each other's folder;
    // binding to a path that already exists fails.
    const auto folder = std::filesystem::temp_directory_path() / ("voxlet-swaysock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = (folder / "sway-ipc.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroed first, and the copy below leaves the last byte alone, so the path stays terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Nothing here accepts. For a Unix stream socket a connection completes once it is queued, so
    // listening is enough for the probe's connect to succeed.
    ASSERT_EQ(::listen(listener, 4), 0);
    // The display names no running compositor and no desktop is given, which leaves the socket as
    // the one sign of sway.
    const auto lookup = lookupIn({{"WAYLAND_DISPLAY", "voxlet-no-such-display"}, {"SWAYSOCK", path}});
    EXPECT_EQ(SessionProbeReader::readLocal(lookup).kind(), DesktopKind::sway);
    ::close(listener);
    // A socket left from a sway that has gone tells nothing.
    EXPECT_EQ(SessionProbeReader::readLocal(lookup).kind(), DesktopKind::unnamed);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace voxlet::app::test
