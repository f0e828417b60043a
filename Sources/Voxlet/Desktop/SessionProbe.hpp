#pragma once

#include "Voxlet/Desktop/Wayland/WaylandProbe.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::app {

// What the session offers, read once at start: the session type, the
// desktop, the X display (XWayland on a Wayland session), the Wayland
// globals, the portal's interfaces and kglobalaccel. Each need's route is
// chosen from it (SessionRoutes).
struct SessionProbe {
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

    bool operator==(const SessionProbe&) const = default;

    // An X server answers on a Wayland session.
    bool xwayland() const noexcept { return wayland && displayConnects; }
    // Whether `name` is one of XDG_CURRENT_DESKTOP's entries (case as the
    // desktops set it: "GNOME", "KDE").
    bool onDesktop(std::string_view name) const { return listsDesktop(desktop, name); }
    // Whether `name` is one of the entries of a colon-separated desktop list.
    static bool listsDesktop(std::string_view list, std::string_view name);

    // The probe's lines, for the log, voxlet-permissions and the pages.
    std::vector<std::string> lines() const;

    using Environment = std::function<std::optional<std::string>(std::string_view name)>;
    static Environment processEnvironment();
    // Whether the environment names a Wayland session.
    static bool waylandSession(const Environment& environment);

    // Reads the session (blocking: an X connection, a Wayland round trip and
    // a few bus questions, each bounded by `timeout`; never on the GUI
    // thread).
    static SessionProbe read(std::chrono::milliseconds timeout = std::chrono::milliseconds(200));

    // The process's reading: started once (on a thread of its own) by the
    // first call to either; `current` waits for it, so it is called off the
    // GUI thread or after `startReading` has had its time.
    static void startReading();
    static const SessionProbe& current();
    // How long the process's reading took (for the log and the benchmark).
    static std::chrono::microseconds readingTime();
};

} // namespace voxlet::app
