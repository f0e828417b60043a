/*
 * Turns a session probe into the way each need is served: hot keys, posted keys, selections, front
 * application and overlay. choose() is a pure function of the probe, and ofProcess() applies it to
 * the process's own reading, then corrects the hot keys if the GlobalShortcuts portal turned out
 * to bind nothing. That correction is the one piece of state here, a flag that is set and never
 * cleared. The trust functions and the text lines are derived from the chosen routes; on X11 the
 * trust functions ask DesktopTrust instead.
 */
#include "Voxlet/Desktop/SessionRoutes.hpp"

#include "Voxlet/Desktop/Wayland/CompositorBindings.hpp"
#include "Voxlet/Desktop/X11/DesktopTrust.hpp"

#include <algorithm>
#include <atomic>

namespace voxlet::app {

// Fields not assigned keep their defaults, so a need with no matching branch ends as `none`. The
// order of the branches is the order of preference.
SessionRoutes SessionRoutes::choose(const SessionProbe& probe) {
    SessionRoutes routes;
    if (!probe.wayland) {
        routes.hotKeys = probe.displayConnects ? HotKeys::x11Grabs : HotKeys::none;
        // Grabs need just a display, posting also needs XTEST: a display without it gives x11Grabs
        // with PostedKeys::none, which is not trusted.
        routes.postedKeys = probe.displayConnects && probe.hasXTest ? PostedKeys::xtest : PostedKeys::none;
        routes.selections = selectionsFor(probe);
        routes.frontApplication = FrontApplication::ewmh;
        routes.overlay = probe.displayConnects ? Overlay::overrideRedirect : Overlay::notifications;
        return routes;
    }
    routes.waitsForHotKeyRelease = true;
    routes.primaryNeedsNamedTarget = true;
    routes.frontApplication = FrontApplication::ewmhThenAccessibility;
    // GNOME's own shortcuts come first there: the portal's frontend offers
    // GlobalShortcuts whenever any installed backend has it (KDE's, on a
    // GNOME 43 session), so its presence says nothing about GNOME's own.
    if (probe.onDesktop("GNOME")) {
        routes.hotKeys = HotKeys::desktopShortcuts;
    } else if (probe.portal.globalShortcutsVersion) {
        routes.hotKeys = HotKeys::globalShortcutsPortal;
    } else if (probe.onDesktop("KDE") && probe.kglobalaccel) {
        // Plasma's own road where its portal binds nothing (5.27): the
        // program's actions registered with kglobalaccel.
        routes.hotKeys = HotKeys::kglobalaccel;
    } else if (CompositorBindings::syntaxFor(probe.desktop)) {
        // The wlroots compositors bind keys in their configuration only.
        routes.hotKeys = HotKeys::compositorBindings;
    } else if (!probe.desktop.empty()) {
        // A named desktop that matched nothing above. With XDG_CURRENT_DESKTOP empty the hot keys
        // stay `none`, and the session is not trusted even if keys can be posted.
        routes.hotKeys = HotKeys::systemSettings;
    }
    if (probe.portal.offersKeyboard()) {
        routes.postedKeys = PostedKeys::remoteDesktopPortal;
        // Set with the portal route alone; the virtual keyboard leaves it false.
        routes.postedKeysRemembered = probe.portal.offersRestoreToken();
    } else if (probe.globals.virtualKeyboard) {
        // wlroots: no portal keyboard, but a virtual keyboard that asks
        // nothing and needs no grant.
        routes.postedKeys = PostedKeys::virtualKeyboard;
    }
    routes.selections = selectionsFor(probe);
    routes.overlay = probe.xwayland() ? Overlay::xwayland : Overlay::notifications;
    return routes;
}

SessionRoutes::HotKeys SessionRoutes::afterGlobalShortcuts(const SessionProbe& probe) {
    // Runs choose() again on a copy that lacks the portal's version, so the order of preference
    // stays in one place. A KDE probe with kglobalaccel running moves from globalShortcutsPortal
    // to kglobalaccel.
    auto without = probe;
    without.portal.globalShortcutsVersion.reset();
    return choose(without).hotKeys;
}

namespace {

// Atomic because the binding's answer and the calls of ofProcess() may come from different
// threads.
std::atomic<bool> globalShortcutsFellBack{false};

} // namespace

void SessionRoutes::globalShortcutsBoundNothing() { globalShortcutsFellBack = true; }

SessionRoutes SessionRoutes::ofProcess() {
    const auto& probe = SessionProbe::current();
    // Chosen afresh at each call, so a fallback shows in the next result; a copy taken earlier
    // keeps the old hot-key route.
    auto routes = choose(probe);
    if (routes.hotKeys == HotKeys::globalShortcutsPortal && globalShortcutsFellBack) {
        routes.hotKeys = afterGlobalShortcuts(probe);
    }
    return routes;
}

SessionRoutes::Selections SessionRoutes::selectionsFor(const SessionProbe& probe) {
    if (!probe.wayland) return probe.displayConnects ? Selections::x11 : Selections::none;
    // GNOME is passed over even where data-control is offered, so GNOME without XWayland ends with
    // `none`.
    if (probe.globals.dataControl && !probe.onDesktop("GNOME")) return Selections::dataControl;
    return probe.xwayland() ? Selections::xwayland : Selections::none;
}

// `probe` must be the one these routes were chosen from, since the reason is worked out from both.
std::string SessionRoutes::missing(const SessionProbe& probe) const {
    if (trusted()) return {};
    if (!probe.wayland) {
        if (!probe.displayConnects) return "no X display";
        // With a display that answers, choose() has given x11Grabs, so the lack of trust can come
        // from XTEST alone.
        return "XTEST missing";
    }
    if (postedKeys == PostedKeys::none && hotKeys == HotKeys::none) return "no portal keyboard and no hot-key route";
    if (postedKeys == PostedKeys::none) return "no portal keyboard";
    return "no hot-key route";
}

std::string missingSessionTrust() {
    // Looks at the environment first, so an X11 session does not wait for the process's probe
    // here.
    if (!SessionProbe::waylandSession(SessionProbe::processEnvironment())) {
        return std::string(DesktopTrust::evaluate(DesktopTrust::read()).reason());
    }
    return SessionRoutes::ofProcess().missing(SessionProbe::current());
}

bool sessionTrusted(const X11Session* x11) {
    if (!SessionProbe::waylandSession(SessionProbe::processEnvironment())) {
        // On X11 a null connection means not trusted. On Wayland the argument is not looked at.
        return x11 && DesktopTrust::evaluate(DesktopTrust::read(*x11)).trusted();
    }
    return SessionRoutes::ofProcess().trusted();
}

std::string_view describe(SessionRoutes::HotKeys route) {
    switch (route) {
    case SessionRoutes::HotKeys::x11Grabs: return "hot keys: X11 key grabs";
    case SessionRoutes::HotKeys::globalShortcutsPortal: return "hot keys: GlobalShortcuts portal";
    case SessionRoutes::HotKeys::desktopShortcuts: return "hot keys: desktop shortcuts running voxlet";
    case SessionRoutes::HotKeys::systemSettings: return "hot keys: set in the system settings";
    case SessionRoutes::HotKeys::kglobalaccel: return "hot keys: KDE global shortcuts, changeable in the system settings";
    case SessionRoutes::HotKeys::compositorBindings: return "hot keys: lines in the compositor's configuration running voxlet";
    case SessionRoutes::HotKeys::none: return "hot keys: none on this desktop";
    }
    // Reached just by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new route lacks its text.
    return "";
}

std::string_view describe(SessionRoutes::PostedKeys route, bool remembered) {
    switch (route) {
    case SessionRoutes::PostedKeys::xtest: return "posted keys: XTest";
    case SessionRoutes::PostedKeys::remoteDesktopPortal:
        return remembered ? "posted keys: RemoteDesktop portal, asks once"
                          : "posted keys: RemoteDesktop portal, asks once per start";
    case SessionRoutes::PostedKeys::virtualKeyboard: return "posted keys: the compositor's virtual keyboard";
    case SessionRoutes::PostedKeys::none:
        return "posted keys: none on this desktop \u2014 transcripts stay on the clipboard";
    }
    return "";
}

// Looks for both wordings of the portal route, remembered or not. The texts come from describe(),
// so a change of wording there is followed here, but a line must match in full: a prefix or a
// timestamp added to it would hide it.
bool readingsAskConsent(const std::vector<std::string>& lines) {
    for (const bool remembered : {false, true}) {
        const auto portal = describe(SessionRoutes::PostedKeys::remoteDesktopPortal, remembered);
        if (std::find(lines.begin(), lines.end(), portal) != lines.end()) return true;
    }
    return false;
}

std::vector<std::string> SessionRoutes::lines() const {
    std::vector<std::string> lines;
    // Added unchanged, because readingsAskConsent() compares whole lines with this text.
    lines.emplace_back(describe(postedKeys, postedKeysRemembered));
    lines.emplace_back(describe(hotKeys));
    switch (selections) {
    case Selections::x11: lines.emplace_back("clipboard: X11 selections"); break;
    case Selections::xwayland: lines.emplace_back("clipboard: X11 selections through XWayland"); break;
    case Selections::dataControl:
        lines.emplace_back("clipboard: Wayland data-control, on the program's own connection");
        break;
    case Selections::none: lines.emplace_back("clipboard: none"); break;
    }
    lines.emplace_back(frontApplication == FrontApplication::ewmh
                           ? "front application: the X window manager"
                           : "front application: the X window manager, else the accessibility bus");
    switch (overlay) {
    case Overlay::overrideRedirect: lines.emplace_back("overlay: an X window that never takes the focus"); break;
    case Overlay::xwayland: lines.emplace_back("overlay: an X window through XWayland"); break;
    case Overlay::notifications: lines.emplace_back("overlay: none; notices go to the notification service"); break;
    }
    return lines;
}

std::optional<std::string> SessionRoutes::qtPlatform(const SessionProbe::Environment& environment) {
    const auto chosen = environment("QT_QPA_PLATFORM");
    // A variable set to nothing counts as unset, so the choice below still applies.
    if (chosen && !chosen->empty()) return std::nullopt;
    if (!SessionProbe::waylandSession(environment)) return std::nullopt;
    const auto display = environment("DISPLAY");
    // Checks that DISPLAY is named, not that a server answers there; no connection is made this
    // early.
    if (!display || display->empty()) return std::nullopt;
    return std::string("xcb");
}

} // namespace voxlet::app
