#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

typedef struct _XDisplay Display;

namespace voxlet::app {

// A reply or event xcb allocated for the caller, freed as xcb asks.
struct XcbFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// A top-level window of the session as the desktop services see it.
struct X11Window {
    xcb_window_t window = XCB_WINDOW_NONE;
    pid_t pid = 0;              // _NET_WM_PID, 0 when not set
    std::string instanceName;   // WM_CLASS, first part ("xterm")
    std::string className;      // WM_CLASS, second part ("XTerm")
};

// The program's X11 connection: the one Qt opened for its xcb platform, so
// grabs, posted keys and property reads share Qt's event stream. Absent
// under another platform (Wayland, offscreen).
class X11Session {
public:
    static std::optional<X11Session> current();
    X11Session(xcb_connection_t* connection, Display* display);
    // Over a bare xcb connection (no Xlib display, so no key codes), on the
    // screen numbered `screen`.
    X11Session(xcb_connection_t* connection, int screen);

    xcb_connection_t* connection() const { return connection_; }
    Display* display() const { return display_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(std::string_view name) const;
    std::optional<std::uint32_t> cardinalProperty(xcb_window_t window, xcb_atom_t property) const;
    std::optional<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t property) const;
    X11Window describe(xcb_window_t window) const;

    // The window the user works in: EWMH _NET_ACTIVE_WINDOW when a window
    // manager keeps it, else the top level holding the input focus (or the
    // pointer, with focus following it), so a session without a window
    // manager still has a front window.
    std::optional<X11Window> frontWindow() const;
    // Mapped top-level windows that carry a process id, in stacking order
    // (EWMH client list when kept, else the root's children).
    std::vector<X11Window> clientWindows() const;

    // The process of the client that owns the selection ("PRIMARY"): the
    // X-Resource extension's client pid of the owner window, else the
    // _NET_WM_PID of that window or its top level. None when the selection
    // has no owner or its process cannot be told.
    std::optional<pid_t> selectionOwnerPID(std::string_view selection) const;

    // Whether the server offers XTest (posted key events).
    bool hasXTest() const;
    // The key code that types a key symbol in the current keymap.
    std::optional<xcb_keycode_t> keycodeOf(std::uint32_t keysym) const;
    // The modifier masks NumLock and ScrollLock sit on (0 when unmapped).
    std::uint16_t modifierMaskOf(std::uint32_t keysym) const;
    // The keys of the server's modifier map that are down now (the user's
    // Super, Shift, Control, Alt and the like), from the server's key state.
    std::vector<xcb_keycode_t> heldModifierKeys() const;

private:
    xcb_window_t topLevelOf(xcb_window_t window) const;

    xcb_connection_t* connection_;
    Display* display_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

} // namespace voxlet::app
