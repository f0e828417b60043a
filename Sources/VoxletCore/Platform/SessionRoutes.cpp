/*
 * Puts a desktop session into words: which desktop it is, what it offers and which routes the
 * program uses in it. SessionProbe::kind() names the desktop from the findings, and
 * SessionProbe::lines() reports those findings. SessionRoutes::lines() appends one line per route
 * to them, while missing() boils the state down to one phrase. The code here chooses no route; it
 * reads fields that must be filled in beforehand.
 */
#include "VoxletCore/Platform/SessionRoutes.hpp"

#include <fmt/format.h>

namespace voxlet {

namespace {

const char* yesNo(bool value) { return value ? "yes" : "no"; }

std::string versionText(const std::optional<std::uint32_t>& version) {
    return version ? fmt::format("version {}", *version) : std::string("not offered");
}

// Each bit adds one name: 3 gives "keyboard, pointer". Zero, or only bits beyond these three,
// gives "no devices".
std::string deviceTypesText(std::uint32_t types) {
    std::string text;
    const auto add = [&text](const char* name) { text += (text.empty() ? "" : ", ") + std::string(name); };
    if (types & 1) add("keyboard");
    if (types & 2) add("pointer");
    if (types & 4) add("touchscreen");
    return text.empty() ? std::string("no devices") : text;
}

std::string_view kindName(DesktopKind kind) {
    switch (kind) {
    case DesktopKind::gnome: return "GNOME";
    case DesktopKind::kde: return "KDE Plasma";
    case DesktopKind::sway: return "sway";
    case DesktopKind::hyprland: return "Hyprland";
    case DesktopKind::river: return "river";
    case DesktopKind::other: return "another desktop";
    case DesktopKind::unnamed: return "an unnamed compositor";
    }
    // Reached only by a value outside the named enumerators.
    return "";
}

} // namespace

// Compares whole entries of a colon-separated list, case-sensitively. For "ubuntu:GNOME" and
// "GNOME", the first entry fails, the prefix up to the colon is dropped and the rest matches;
// "GNOME-Classic" would not match. An empty list matches nothing.
bool SessionProbe::listsDesktop(std::string_view list, std::string_view name) {
    std::string_view rest = list;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // Without a colon the position is npos, so substr takes the whole remainder as the last
        // entry.
        if (rest.substr(0, colon) == name) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

DesktopKind SessionProbe::kind() const {
    // What the session offers tells first: sway 1.7 names no desktop at all,
    // and a desktop's name can be inherited from another session.
    if (swaySocketAnswers) return DesktopKind::sway;
    if (hyprlandInstance) return DesktopKind::hyprland;
    if (gnomeShell) return DesktopKind::gnome;
    // kglobalaccel alone does not decide; a second sign of KDE is needed. This stands before the
    // GNOME name test, so a session named GNOME with kdeFullSession set counts as KDE when
    // kglobalaccel runs, and as GNOME when it does not.
    if (kglobalaccel && (kdeFullSession || onDesktop("KDE"))) return DesktopKind::kde;
    if (onDesktop("GNOME")) return DesktopKind::gnome;
    if (onDesktop("KDE") || kdeFullSession) return DesktopKind::kde;
    if (onDesktop("sway")) return DesktopKind::sway;
    if (onDesktop("Hyprland")) return DesktopKind::hyprland;
    if (onDesktop("river")) return DesktopKind::river;
    // No evidence matched: a name not tested above gives other, and only an empty one gives
    // unnamed.
    return desktop.empty() ? DesktopKind::unnamed : DesktopKind::other;
}

// The length depends on how much is known: two lines for X11, four for Wayland before the bus is
// read, six after.
std::vector<std::string> SessionProbe::lines() const {
    std::vector<std::string> lines;
    std::string named;
    if (!desktop.empty()) {
        named = " (" + desktop + ")";
    } else if (wayland) {
        // A Wayland session without a name shows the deduced kind instead: an answering sway
        // socket gives "session: Wayland (sway)". X11 without a name gets no brackets.
        named = " (" + std::string(kindName(kind())) + ")";
    }
    lines.push_back(fmt::format("session: {}{}", wayland ? "Wayland" : "X11", named));
    if (!wayland) {
        // XTEST is mentioned only when the display answers, since otherwise its absence would
        // prove nothing: ":0 with XTEST", but ":0 (no answer)".
        lines.push_back(fmt::format("X display: {}{}", x11Display.empty() ? "none" : x11Display,
                                    displayConnects ? (hasXTest ? " with XTEST" : " without XTEST") : " (no answer)"));
        return lines;
    }
    lines.push_back(xwayland() ? fmt::format("XWayland: {}", x11Display) : std::string("XWayland: none"));
    lines.push_back(fmt::format("Wayland globals: data-control {}, virtual keyboard {}, foreign toplevel {}, "
                                "layer shell {}",
                                yesNo(globals.dataControl), yesNo(globals.virtualKeyboard),
                                yesNo(globals.foreignToplevel), yesNo(globals.layerShell)));
    // Stopping here keeps unread values from being reported as "not offered" or "not running".
    if (!busRead) {
        lines.emplace_back("portal: not read yet");
        return lines;
    }
    // Device types appear only along with a version: version 2 with types 3 reads "version 2
    // (keyboard, pointer)".
    lines.push_back(fmt::format("portal RemoteDesktop: {}{}", versionText(portal.remoteDesktopVersion),
                                portal.remoteDesktopVersion
                                    ? " (" + deviceTypesText(portal.remoteDesktopDeviceTypes) + ")"
                                    : std::string()));
    lines.push_back(fmt::format("portal GlobalShortcuts: {}", versionText(portal.globalShortcutsVersion)));
    lines.push_back(fmt::format("kglobalaccel: {}", kglobalaccel ? "running" : "not running"));
    return lines;
}

// Empty when trusted() holds; otherwise the first matching cause is returned, so the order sets
// which one the user sees.
std::string SessionRoutes::missing() const {
    if (trusted()) return {};
    if (!probe.wayland) {
        if (!probe.displayConnects) return "no X display";
        return "XTEST missing";
    }
    // Tested before the routes, because a portal route can be set and still be refused.
    if (refused()) return "the desktop refused remote interaction until Voxlet starts again";
    if (postedKeys == PostedKeys::none && hotKeys == HotKeys::none) return "no portal keyboard and no hot-key route";
    if (postedKeys == PostedKeys::none) return "no portal keyboard";
    // Left by elimination: a posted-key route exists at this point, so the hot-key side is named.
    return "no hot-key route";
}

// The views point to string literals, so they stay valid after the call.
std::string_view describe(SessionRoutes::HotKeys route) {
    switch (route) {
    case SessionRoutes::HotKeys::x11Grabs: return "hot keys: X11 key grabs";
    case SessionRoutes::HotKeys::globalShortcutsPortal: return "hot keys: GlobalShortcuts portal";
    case SessionRoutes::HotKeys::desktopShortcuts: return "hot keys: desktop shortcuts running voxlet";
    case SessionRoutes::HotKeys::systemSettings: return "hot keys: set in the system settings";
    case SessionRoutes::HotKeys::kglobalaccel: return "hot keys: KDE global shortcuts, changeable in the system settings";
    case SessionRoutes::HotKeys::compositorBindings: return "hot keys: lines in the compositor's configuration running voxlet";
    case SessionRoutes::HotKeys::compositorSettings:
        return "hot keys: bound to voxlet's commands in the compositor's own settings";
    case SessionRoutes::HotKeys::none: return "hot keys: none on this desktop";
    }
    return "";
}

// Consent and asked affect only the portal route. There a refusal outranks the consent kind, and
// asksEachStart and none share the "asks once per start" text.
std::string describe(SessionRoutes::PostedKeys route, SessionRoutes::Consent consent, SessionFacts::Consent asked) {
    using Consent = SessionRoutes::Consent;
    switch (route) {
    case SessionRoutes::PostedKeys::xtest: return "posted keys: XTest";
    case SessionRoutes::PostedKeys::remoteDesktopPortal:
        if (asked == SessionFacts::Consent::refused) {
            return "posted keys: RemoteDesktop portal, refused until Voxlet starts again";
        }
        switch (consent) {
        case Consent::asksOnce: return "posted keys: RemoteDesktop portal, asks once";
        case Consent::grantsWithoutAsking: return "posted keys: RemoteDesktop portal, granted without a dialog";
        case Consent::asksEachStart:
        case Consent::none: break;
        }
        return "posted keys: RemoteDesktop portal, asks once per start";
    case SessionRoutes::PostedKeys::virtualKeyboard: return "posted keys: the compositor's virtual keyboard";
    case SessionRoutes::PostedKeys::none:
        return "posted keys: none on this desktop \u2014 transcripts stay on the clipboard";
    }
    return "";
}

// Gives five lines in a fixed order; a route that is none still gets its line, so its absence is
// visible.
std::vector<std::string> SessionRoutes::routeLines() const {
    std::vector<std::string> lines;
    lines.push_back(describe(postedKeys, consent, facts.consent));
    // emplace_back is needed because std::string converts from a string_view only explicitly;
    // push_back would not compile.
    lines.emplace_back(describe(hotKeys));
    switch (selections) {
    case Selections::x11: lines.emplace_back("clipboard: X11 selections"); break;
    case Selections::xwayland: lines.emplace_back("clipboard: X11 selections through XWayland"); break;
    case Selections::dataControl:
        lines.emplace_back("clipboard: Wayland data-control, on the program's own connection");
        break;
    case Selections::none: lines.emplace_back("clipboard: none"); break;
    }
    // Any value other than ewmh gets the wording with the accessibility bus.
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

std::vector<std::string> SessionRoutes::lines() const {
    auto all = probe.lines();
    // The returned vector lives until the loop ends and belongs to nobody else, so its strings can
    // be moved out.
    for (auto& line : routeLines()) all.push_back(std::move(line));
    return all;
}

} // namespace voxlet
