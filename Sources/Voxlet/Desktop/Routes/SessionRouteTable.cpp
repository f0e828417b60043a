#include "Voxlet/Desktop/Routes/SessionRouteTable.hpp"

#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"

namespace voxlet::app::SessionRouteTable {

namespace {

using HotKeys = SessionRoutes::HotKeys;
using PostedKeys = SessionRoutes::PostedKeys;

HotKeys waylandHotKeys(const SessionProbe& probe, const SessionFacts& facts) {
    const auto kind = probe.kind();
    // GNOME's own shortcuts come first there: the portal's frontend offers
    // GlobalShortcuts whenever any installed backend has it (KDE's, on a
    // GNOME 43 session), so its presence says nothing about GNOME's own.
    if (kind == DesktopKind::gnome) return HotKeys::desktopShortcuts;
    // Plasma 5's portal offers GlobalShortcuts but binds nothing (it opens
    // the system settings instead): its own kglobalaccel is the road there.
    if (kind == DesktopKind::kde && probe.plasmaVersion == 5 && probe.kglobalaccel) return HotKeys::kglobalaccel;
    if (probe.portal.globalShortcutsVersion && !facts.globalShortcutsBoundNothing) {
        return HotKeys::globalShortcutsPortal;
    }
    // Plasma's own road where its portal binds nothing (5.27): the program's
    // actions registered with kglobalaccel.
    if (kind == DesktopKind::kde && probe.kglobalaccel) return HotKeys::kglobalaccel;
    // The wlroots compositors bind keys in their configuration only.
    if (CompositorBindings::syntaxFor(kind)) return HotKeys::compositorBindings;
    if (kind == DesktopKind::other || kind == DesktopKind::kde) return HotKeys::systemSettings;
    // A compositor that names itself nowhere but types for other programs
    // is usable all the same: its own settings bind voxlet's commands.
    if (probe.globals.virtualKeyboard || probe.portal.offersKeyboard()) return HotKeys::compositorSettings;
    return HotKeys::none;
}

} // namespace

SessionRoutes choose(const SessionProbe& probe, const SessionFacts& facts) {
    SessionRoutes routes;
    routes.probe = probe;
    routes.facts = facts;
    routes.selections = selectionsFor(probe);
    if (!probe.wayland) {
        routes.hotKeys = probe.displayConnects ? HotKeys::x11Grabs : HotKeys::none;
        routes.postedKeys = probe.displayConnects && probe.hasXTest ? PostedKeys::xtest : PostedKeys::none;
        routes.frontApplication = SessionRoutes::FrontApplication::ewmh;
        routes.overlay = probe.displayConnects ? SessionRoutes::Overlay::overrideRedirect
                                               : SessionRoutes::Overlay::notifications;
        return routes;
    }
    routes.waitsForHotKeyRelease = true;
    routes.primaryNeedsNamedTarget = true;
    routes.frontApplication = SessionRoutes::FrontApplication::ewmhThenAccessibility;
    routes.hotKeys = waylandHotKeys(probe, facts);
    if (probe.portal.offersKeyboard()) {
        routes.postedKeys = PostedKeys::remoteDesktopPortal;
        // Plasma 5's portal grants a keyboard-only session without a dialog.
        if (probe.kind() == DesktopKind::kde && probe.plasmaVersion == 5) {
            routes.consent = SessionRoutes::Consent::grantsWithoutAsking;
        } else {
            routes.consent = probe.portal.offersRestoreToken() ? SessionRoutes::Consent::asksOnce
                                                               : SessionRoutes::Consent::asksEachStart;
        }
    } else if (probe.globals.virtualKeyboard) {
        // wlroots: no portal keyboard, but a virtual keyboard that asks
        // nothing and needs no grant.
        routes.postedKeys = PostedKeys::virtualKeyboard;
    }
    routes.overlay = probe.xwayland() ? SessionRoutes::Overlay::xwayland : SessionRoutes::Overlay::notifications;
    return routes;
}

SessionRoutes::Selections selectionsFor(const SessionProbe& probe) {
    using Selections = SessionRoutes::Selections;
    if (!probe.wayland) return probe.displayConnects ? Selections::x11 : Selections::none;
    if (probe.globals.dataControl && probe.kind() != DesktopKind::gnome) return Selections::dataControl;
    return probe.xwayland() ? Selections::xwayland : Selections::none;
}

} // namespace voxlet::app::SessionRouteTable
