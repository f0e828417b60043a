#pragma once

#include "Voxlet/Desktop/SessionProbe.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::app {

// The road each need takes on this session, chosen from the session probe.
// "Trusted" means the roads for posted keys and for hot keys exist.
struct SessionRoutes {
    enum class HotKeys {
        x11Grabs,              // X key grabs (an X11 session)
        globalShortcutsPortal, // the portal's GlobalShortcuts, where it binds
        desktopShortcuts,      // the desktop's own custom shortcuts running voxlet (GNOME)
        systemSettings,        // the user binds voxlet's commands in the system settings
        compositorBindings,    // lines of the compositor's configuration running voxlet (wlroots)
        kglobalaccel,          // KDE's global shortcuts (Plasma)
        none,
    };
    enum class PostedKeys {
        xtest,               // XTest (an X11 session)
        remoteDesktopPortal, // the portal's keyboard session (GNOME, KDE)
        virtualKeyboard,     // the compositor's virtual keyboard with Voxlet's keymap (wlroots)
        none,
    };
    enum class Selections { x11, xwayland, dataControl, none };
    enum class FrontApplication { ewmh, ewmhThenAccessibility };
    enum class Overlay { overrideRedirect, xwayland, notifications };

    HotKeys hotKeys = HotKeys::none;
    PostedKeys postedKeys = PostedKeys::none;
    Selections selections = Selections::none;
    FrontApplication frontApplication = FrontApplication::ewmh;
    Overlay overlay = Overlay::notifications;
    // The portal keeps a grant across starts (a restore token).
    bool postedKeysRemembered = false;
    // Rules of a Wayland session: keys are posted only after the hot key's
    // own release, and PRIMARY is taken only when the accessibility bus names
    // the focused application as the target (XWayland owns PRIMARY there).
    bool waitsForHotKeyRelease = false;
    bool primaryNeedsNamedTarget = false;

    bool operator==(const SessionRoutes&) const = default;

    static SessionRoutes choose(const SessionProbe& probe);
    // The hot keys' road after the GlobalShortcuts portal: what applies
    // where it binds nothing.
    static HotKeys afterGlobalShortcuts(const SessionProbe& probe);
    // The process's roads: chosen from its probe (blocking until it is
    // read), with the hot keys on the next road once the portal's binding
    // answered no shortcut.
    static SessionRoutes ofProcess();
    // The portal's binding answered no shortcut (or ended): from now on the
    // process's hot keys take the next road.
    static void globalShortcutsBoundNothing();

    // The clipboard's and PRIMARY's road alone: on a Wayland session
    // data-control where the compositor offers it (KWin, wlroots; XWayland
    // does not bridge an unfocused X client's clipboard there), except on
    // GNOME, whose XWayland bridges both selections both ways.
    static Selections selectionsFor(const SessionProbe& probe);

    bool trusted() const noexcept { return postedKeys != PostedKeys::none && hotKeys != HotKeys::none; }
    // What is missing, for the log and the permissions tool; empty when
    // trusted.
    std::string missing(const SessionProbe& probe) const;
    // One line per need: "posted keys: RemoteDesktop portal, asks once per
    // start" and the like.
    std::vector<std::string> lines() const;

    // Qt's platform for this process, chosen before the application object
    // exists: "xcb" on a Wayland session with XWayland (the overlay stays an
    // override-redirect X window that never takes the focus, and the
    // clipboard is bridged for an unfocused X client), unless
    // QT_QPA_PLATFORM is set; none where Qt's own choice stands.
    static std::optional<std::string> qtPlatform(const SessionProbe::Environment& environment);
};

// What the process's session lacks for the trust, empty when trusted
// (blocking; never on the GUI thread). On X11 the display is read again at
// each call (DesktopTrust's rule); on Wayland the routes of the process's
// probe decide.
std::string missingSessionTrust();
// The same over the program's own X connection (no new connection on X11;
// none on a Wayland session without XWayland).
bool sessionTrusted(const class X11Session* x11);

// Whether route readings (SessionRoutes::lines) name the portal's keyboard,
// whose consent the desktop asks for.
bool readingsAskConsent(const std::vector<std::string>& lines);

std::string_view describe(SessionRoutes::HotKeys route);
std::string_view describe(SessionRoutes::PostedKeys route, bool remembered);

} // namespace voxlet::app
