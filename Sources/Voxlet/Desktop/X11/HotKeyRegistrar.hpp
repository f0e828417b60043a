#pragma once

#include "Voxlet/Desktop/HotKey.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <QAbstractNativeEventFilter>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {
class SettingsStore;
}

namespace voxlet::app {

// The global hot keys of the session: a stored shortcut per name in the
// settings file, grabbed on the root window with every combination of the
// lock modifiers (NumLock, CapsLock, ScrollLock) so a hot key works whatever
// the lock state, and one key-up handler per name. Detectable auto-repeat is
// switched on for Qt's connection, so a held key gives one key-up however
// long it is held. A combination another client holds already is logged as
// a warning and left out; the other hot keys still work. Each grab's outcome
// is the name's reading in HotKeyReadings (kept while the grabs are
// suspended for a recording, forgotten with the registrar). Without an X
// session (Wayland without XWayland) nothing is grabbed and nothing is read:
// the shortcuts are stored and the handlers kept for the session's own route,
// which reports each release through keyReleased. Lives on the GUI thread;
// handlers run there, from the event filter.
class HotKeyRegistrar final : public QAbstractNativeEventFilter {
public:
    HotKeyRegistrar(std::optional<X11Session> session, SettingsStore& settings);
    ~HotKeyRegistrar() override;
    HotKeyRegistrar(const HotKeyRegistrar&) = delete;
    HotKeyRegistrar& operator=(const HotKeyRegistrar&) = delete;

    // The registrar of the process while it lives (the root window's grabs
    // belong to one); null before and after. GUI thread.
    static HotKeyRegistrar* current();

    std::optional<HotKey> shortcut(const std::string& name) const;
    // Stores the shortcut and grabs it at once when a handler is registered
    // (at the end of a suspension when one runs).
    void setShortcut(const std::string& name, HotKey key);

    // While a new shortcut is being recorded: a grabbed combination never
    // reaches the focused window, so every grab is released, and taken
    // again (with the shortcuts stored by then) when the recording ends.
    void suspendGrabs();
    void resumeGrabs();
    bool isSuspended() const { return suspended_; }
    // On a Wayland session X grabs fire only while an X window has the
    // focus: they are not the session's hot keys, so their outcome is no
    // reading (the session's own road writes those).
    void leaveReadingsToTheSession() { writesReadings_ = false; }
    // Registers (or replaces) the key-up handler of a name and grabs its
    // stored shortcut.
    void onKeyUp(const std::string& name, std::function<void()> handler);

    // A route other than the X grabs saw the name's hot key released: runs
    // its key-up handler, if one is registered.
    void keyReleased(const std::string& name);
    // The names with a key-up handler, in name order.
    std::vector<std::string> names() const;

    // Whether the name's shortcut is grabbed in every lock combination.
    bool isGrabbed(const std::string& name) const;
    // Whether detectable auto-repeat is on for the connection.
    bool hasDetectableAutoRepeat() const { return detectableAutoRepeat_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Binding {
        std::function<void()> handler;
        std::optional<xcb_keycode_t> keycode;
        std::uint16_t modifiers = 0;
        bool grabbed = false;
        bool pressed = false;
    };

    void grab(const std::string& name, Binding& binding);
    void ungrab(Binding& binding);
    std::vector<std::uint16_t> lockCombinations() const;
    void flush();

    std::optional<X11Session> session_;
    SettingsStore& settings_;
    std::map<std::string, Binding> bindings_;
    std::uint16_t numLockMask_ = 0;
    std::uint16_t scrollLockMask_ = 0;
    bool detectableAutoRepeat_ = false;
    bool suspended_ = false;
    bool writesReadings_ = true;
};

} // namespace voxlet::app
