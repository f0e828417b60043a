#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// What a Wayland compositor offers the program, read over a short connection
// of the probe's own: the globals that would let a client read the clipboard
// unfocused, type, follow the windows or draw an overlay.
struct WaylandGlobals {
    bool compositorAnswers = false;
    bool dataControl = false;     // ext/zwlr data-control
    bool virtualKeyboard = false; // zwp_virtual_keyboard_manager_v1
    bool foreignToplevel = false; // ext/zwlr foreign toplevel
    bool layerShell = false;      // zwlr_layer_shell_v1

    bool operator==(const WaylandGlobals&) const = default;
};

// The desktop portal's interfaces this program can use, with their versions
// (absent when the portal does not offer the interface).
struct PortalReadings {
    std::optional<std::uint32_t> remoteDesktopVersion;
    // RemoteDesktop's AvailableDeviceTypes: 1 keyboard, 2 pointer, 4 touch.
    std::uint32_t remoteDesktopDeviceTypes = 0;
    std::optional<std::uint32_t> globalShortcutsVersion;

    static constexpr std::uint32_t keyboardDevice = 1;
    bool offersKeyboard() const noexcept {
        return remoteDesktopVersion.has_value() && (remoteDesktopDeviceTypes & keyboardDevice) != 0;
    }
    // Restore tokens arrived with the interface's version 2.
    bool offersRestoreToken() const noexcept { return remoteDesktopVersion.value_or(0) >= 2; }

    bool operator==(const PortalReadings&) const = default;
};

// The desktop that runs the session, told by what it offers: sway by its IPC
// socket, Hyprland by its instance, GNOME by its shell on the bus, Plasma by
// kglobalaccel in a KDE session; XDG_CURRENT_DESKTOP only where nothing
// else tells.
enum class DesktopKind { unnamed, gnome, kde, sway, hyprland, river, other };

// What the session offers, as the probe read it: the session type, the
// desktop, the X display (XWayland on a Wayland session), the Wayland
// globals, the portal's interfaces and the desktop's own services on the
// session bus.
struct VOXLET_CORE_EXPORT SessionProbe {
    std::string sessionType; // XDG_SESSION_TYPE
    std::string desktop;     // XDG_CURRENT_DESKTOP, as set ("ubuntu:GNOME")
    bool wayland = false;    // a Wayland session: the type says so or WAYLAND_DISPLAY is set
    std::string waylandDisplay;
    std::string x11Display;       // DISPLAY
    bool displayConnects = false; // an X server answers at DISPLAY
    bool hasXTest = false;
    WaylandGlobals globals;
    PortalReadings portal;
    bool kglobalaccel = false;
    // The desktop's marks: sway's IPC socket answers at SWAYSOCK, Hyprland's
    // instance is named, GNOME's shell holds its bus name, a Plasma session
    // says so (KDE_FULL_SESSION) and which major version it is.
    bool swaySocketAnswers = false;
    bool hyprlandInstance = false;
    bool gnomeShell = false;
    bool kdeFullSession = false;
    std::optional<int> plasmaVersion;
    // A tray host answers (a StatusNotifier watcher on the bus, or the X
    // tray selection's owner).
    bool trayHost = false;
    // The bus questions (portal, kglobalaccel, the shell, the tray) were
    // asked; before that only the local facts above are read.
    bool busRead = false;

    bool operator==(const SessionProbe&) const = default;

    // An X server answers on a Wayland session.
    bool xwayland() const noexcept { return wayland && displayConnects; }
    // Whether `name` is one of XDG_CURRENT_DESKTOP's entries (case as the
    // desktops set it: "GNOME", "KDE").
    bool onDesktop(std::string_view name) const { return listsDesktop(desktop, name); }
    // Whether `name` is one of the entries of a colon-separated desktop list.
    static bool listsDesktop(std::string_view list, std::string_view name);
    // The desktop, from its marks first and the environment's name after.
    DesktopKind kind() const;

    // The probe's lines, for the log, voxlet-permissions and the pages.
    std::vector<std::string> lines() const;
};

// What this run learned beyond the probe: answers of the desktop that move a
// route or change what a reading may say.
struct SessionFacts {
    // The GlobalShortcuts portal bound nothing (no shortcut, a refusal, no
    // answer in time): the hot keys take the next route.
    bool globalShortcutsBoundNothing = false;
    // The portal's keyboard session as asked in this run.
    enum class Consent { notAsked, asking, granted, refused, closed };
    Consent consent = Consent::notAsked;

    bool operator==(const SessionFacts&) const = default;
};

// The session's routes: the road each need takes, chosen from the probe and
// the run's facts, with both kept beside them so that every reading and
// every consumer answers from the same value.
struct VOXLET_CORE_EXPORT SessionRoutes {
    enum class HotKeys {
        x11Grabs,              // X key grabs (an X11 session)
        globalShortcutsPortal, // the portal's GlobalShortcuts, where it binds
        desktopShortcuts,      // the desktop's own custom shortcuts running voxlet (GNOME)
        systemSettings,        // the user binds voxlet's commands in the system settings
        compositorBindings,    // lines of the compositor's configuration running voxlet (wlroots)
        kglobalaccel,          // KDE's global shortcuts (Plasma)
        compositorSettings,    // an unnamed compositor that types: the user binds voxlet's commands there
        none,
    };
    enum class PostedKeys {
        xtest,               // XTest (an X11 session)
        remoteDesktopPortal, // the portal's keyboard session (GNOME, KDE)
        virtualKeyboard,     // the compositor's virtual keyboard with Voxlet's keymap (wlroots)
        none,
    };
    // How the posted keys' road is granted.
    enum class Consent {
        none,                // nothing to grant
        asksEachStart,       // the portal's dialog at the first key of each start
        asksOnce,            // the dialog once; the grant kept as a restore token
        grantsWithoutAsking, // Plasma 5's portal grants a keyboard without a dialog
    };
    enum class Selections { x11, xwayland, dataControl, none };
    enum class FrontApplication { ewmh, ewmhThenAccessibility };
    enum class Overlay { overrideRedirect, xwayland, notifications };

    SessionProbe probe;
    SessionFacts facts;
    HotKeys hotKeys = HotKeys::none;
    PostedKeys postedKeys = PostedKeys::none;
    Consent consent = Consent::none;
    Selections selections = Selections::none;
    FrontApplication frontApplication = FrontApplication::ewmh;
    Overlay overlay = Overlay::notifications;
    // Rules of a Wayland session: keys are posted only after the hot key's
    // own release, and PRIMARY is taken only when the accessibility bus names
    // the focused application as the target (XWayland owns PRIMARY there).
    bool waitsForHotKeyRelease = false;
    bool primaryNeedsNamedTarget = false;

    bool operator==(const SessionRoutes&) const = default;

    bool wayland() const noexcept { return probe.wayland; }
    // The portal refused its keyboard in this run: nothing asks again until
    // the program starts again.
    bool refused() const noexcept { return facts.consent == SessionFacts::Consent::refused; }
    // The roads for posted keys and for hot keys exist (and were not refused).
    bool trusted() const noexcept {
        return postedKeys != PostedKeys::none && hotKeys != HotKeys::none && !refused();
    }
    // The desktop shows a dialog before the first key (of each start, or once).
    bool asksConsent() const noexcept { return consent == Consent::asksEachStart || consent == Consent::asksOnce; }
    // What is missing, for the log and the permissions tool; empty when
    // trusted.
    std::string missing() const;
    // One line per need: "posted keys: RemoteDesktop portal, asks once per
    // start" and the like.
    std::vector<std::string> routeLines() const;
    // The probe's lines, then the routes': what voxlet-permissions prints and
    // the pages show.
    std::vector<std::string> lines() const;
};

VOXLET_CORE_EXPORT std::string_view describe(SessionRoutes::HotKeys route);
VOXLET_CORE_EXPORT std::string describe(SessionRoutes::PostedKeys route, SessionRoutes::Consent consent,
                                        SessionFacts::Consent asked = SessionFacts::Consent::notAsked);

} // namespace voxlet
