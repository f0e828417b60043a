#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace voxlet::app {

class X11Session;

// What the trust rule reads of the session.
struct DesktopTrustReadings {
    bool displayConnects = false;   // an X server answers at DISPLAY
    bool hasXTest = false;          // and offers the XTEST extension
    std::string sessionType;        // XDG_SESSION_TYPE
    bool waylandDisplaySet = false; // WAYLAND_DISPLAY is set
    bool traySelectionOwned = false; // an X tray host runs

    bool operator==(const DesktopTrustReadings&) const = default;
};

// Whether the program can do what it needs the desktop's trust for: posting
// Ctrl+C / Ctrl+V and grabbing the hot keys, which takes an X11 session with
// XTest. Under Wayland an X display (XWayland) may answer, but posted keys
// and grabs never reach native Wayland windows, so such a session is not
// trusted. The accessibility bus is no part of the rule: without it a
// selection is taken from PRIMARY or copied.
struct DesktopTrust {
    enum class Missing { none, x11Session, display, xtest };
    Missing missing = Missing::none;

    bool trusted() const noexcept { return missing == Missing::none; }
    // What is missing, for the log and the permissions tool: "Wayland
    // session", "no X display", "XTEST missing"; empty when trusted.
    std::string_view reason() const noexcept;

    bool operator==(const DesktopTrust&) const = default;

    static DesktopTrust evaluate(const DesktopTrustReadings& readings);

    // The readings of this process's environment over a connection of its
    // own to DISPLAY (opened and closed here; blocking, so never on the GUI
    // thread).
    static DesktopTrustReadings read();
    // The same over the program's own X11 connection: no new connection.
    static DesktopTrustReadings read(const X11Session& session);
};

} // namespace voxlet::app
