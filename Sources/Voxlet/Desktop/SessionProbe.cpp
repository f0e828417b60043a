/*
 * Gathers what the desktop session offers into one value and keeps one such reading for the whole
 * process. read() takes the environment first, then asks the X server, and goes on to the
 * compositor and the bus on a Wayland session alone. startReading() runs it once on a detached
 * thread, which hands the result over through a shared future; current() and readingTime() start
 * the reading if need be and wait on that future. lines() turns a reading into text without asking
 * the system anything.
 */
#include "Voxlet/Desktop/SessionProbe.hpp"

#include "Voxlet/Desktop/X11/DesktopTrust.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace voxlet::app {

namespace {

const char* yesNo(bool value) { return value ? "yes" : "no"; }

std::string versionText(const std::optional<std::uint32_t>& version) {
    return version ? fmt::format("version {}", *version) : std::string("not offered");
}

// The types are bit flags, so 3 (1 + 2) gives "keyboard, pointer"; bits above these three are
// ignored, and 8 alone gives "no devices".
std::string deviceTypesText(std::uint32_t types) {
    std::string text;
    const auto add = [&text](const char* name) { text += (text.empty() ? "" : ", ") + std::string(name); };
    if (types & 1) add("keyboard");
    if (types & 2) add("pointer");
    if (types & 4) add("touchscreen");
    return text.empty() ? std::string("no devices") : text;
}

struct ProcessReading {
    std::once_flag started;
    std::shared_future<SessionProbe> reading;
    std::chrono::microseconds time{0};
};

// Allocated once and never freed: the reading thread is detached and may still write here while
// the process's statics are destroyed.
ProcessReading& processReading() {
    static ProcessReading* reading = new ProcessReading;
    return *reading;
}

} // namespace

// Compares whole entries, case included. For "ubuntu:GNOME" and "GNOME" the first pass compares
// "ubuntu", drops seven characters, and the second matches the rest. An empty list holds no entry,
// not even an empty name.
bool SessionProbe::listsDesktop(std::string_view list, std::string_view name) {
    std::string_view rest = list;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (rest.substr(0, colon) == name) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

std::vector<std::string> SessionProbe::lines() const {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("session: {}{}", wayland ? "Wayland" : "X11",
                                desktop.empty() ? std::string() : " (" + desktop + ")"));
    if (wayland) {
        lines.push_back(xwayland() ? fmt::format("XWayland: {}", x11Display) : std::string("XWayland: none"));
        lines.push_back(fmt::format("Wayland globals: data-control {}, virtual keyboard {}, foreign toplevel {}, "
                                    "layer shell {}",
                                    yesNo(globals.dataControl), yesNo(globals.virtualKeyboard),
                                    yesNo(globals.foreignToplevel), yesNo(globals.layerShell)));
    } else {
        lines.push_back(fmt::format("X display: {}{}", x11Display.empty() ? "none" : x11Display,
                                    displayConnects ? (hasXTest ? " with XTEST" : " without XTEST") : " (no answer)"));
        // read() leaves the globals, the portal and kglobalaccel at their defaults on X11, so
        // printing them would report things nobody asked about.
        return lines;
    }
    lines.push_back(fmt::format("portal RemoteDesktop: {}{}", versionText(portal.remoteDesktopVersion),
                                portal.remoteDesktopVersion
                                    ? " (" + deviceTypesText(portal.remoteDesktopDeviceTypes) + ")"
                                    : std::string()));
    lines.push_back(fmt::format("portal GlobalShortcuts: {}", versionText(portal.globalShortcutsVersion)));
    lines.push_back(fmt::format("kglobalaccel: {}", kglobalaccel ? "running" : "not running"));
    return lines;
}

SessionProbe::Environment SessionProbe::processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        // The view need not end in a null character, hence the string made for getenv. A variable
        // set to nothing comes back as an empty string, an unset one as nullopt.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

bool SessionProbe::waylandSession(const Environment& environment) {
    const auto type = environment("XDG_SESSION_TYPE");
    const auto display = environment("WAYLAND_DISPLAY");
    // Either sign is enough: type "x11" with WAYLAND_DISPLAY "wayland-0" still counts as Wayland.
    // An empty WAYLAND_DISPLAY counts as unset.
    return (type && *type == "wayland") || (display && !display->empty());
}

SessionProbe SessionProbe::read(std::chrono::milliseconds timeout) {
    const auto environment = processEnvironment();
    SessionProbe probe;
    probe.sessionType = environment("XDG_SESSION_TYPE").value_or("");
    probe.desktop = environment("XDG_CURRENT_DESKTOP").value_or("");
    probe.wayland = waylandSession(environment);
    probe.waylandDisplay = environment("WAYLAND_DISPLAY").value_or("");
    probe.x11Display = environment("DISPLAY").value_or("");
    const auto x11 = DesktopTrust::read();
    probe.displayConnects = x11.displayConnects;
    probe.hasXTest = x11.hasXTest;
    // The X11 routes use neither the compositor nor the portal: an X11
    // session asks neither (asking the portal may start it, and its backends
    // with it).
    if (!probe.wayland) return probe;
    // WAYLAND_DISPLAY unset on a Wayland session means the default socket.
    probe.globals = WaylandProbe::readGlobals(probe.waylandDisplay.empty() ? "wayland-0" : probe.waylandDisplay);
    probe.portal = WaylandProbe::readPortal(timeout);
    probe.kglobalaccel = WaylandProbe::kglobalaccelRuns(timeout);
    return probe;
}

void SessionProbe::startReading() {
    auto& reading = processReading();
    std::call_once(reading.started, [&reading] {
        std::packaged_task<SessionProbe()> task([&reading] {
            const auto start = std::chrono::steady_clock::now();
            auto probe = read();
            // Written before the task returns, so whoever has waited on the future sees the
            // finished value.
            reading.time =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            return probe;
        });
        // The future is stored inside call_once and before the thread starts, so any caller that
        // gets past startReading() finds it valid.
        reading.reading = task.get_future().share();
        std::thread(std::move(task)).detach();
    });
}

const SessionProbe& SessionProbe::current() {
    startReading();
    // The reference points into the future's shared state, which lasts as long as the process. Had
    // read() thrown, get() would rethrow that exception at each call.
    return processReading().reading.get();
}

std::chrono::microseconds SessionProbe::readingTime() {
    // Waits for the reading to end; without it `time` could be read while the thread writes it.
    current();
    return processReading().time;
}

} // namespace voxlet::app
