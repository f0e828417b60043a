#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace voxlet::app {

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

// The blocking readers (never on the GUI thread).
namespace WaylandProbe {
// The globals announced on `display` (a socket name or path, as
// WAYLAND_DISPLAY holds it) in one round trip.
WaylandGlobals readGlobals(const std::string& display);
// The portal's interfaces over the session bus; each question waits at most
// `timeout`.
PortalReadings readPortal(std::chrono::milliseconds timeout);
// Whether org.kde.kglobalaccel has an owner on the session bus.
bool kglobalaccelRuns(std::chrono::milliseconds timeout);
} // namespace WaylandProbe

} // namespace voxlet::app
