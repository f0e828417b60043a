#include "Voxlet/Desktop/X11/SystemEventPoster.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include <X11/keysym.h>
#include <xcb/xtest.h>

namespace voxlet::app {

namespace {

void fake(const X11Session& session, std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(session.connection(), type, code, XCB_CURRENT_TIME, session.root(), 0, 0, 0);
}

// The modifier keys of the flags, in the order they go down.
std::vector<std::uint32_t> modifierKeysyms(std::uint64_t flags) {
    std::vector<std::uint32_t> keys;
    if (flags & KeyCodeTable::controlFlag) keys.push_back(XK_Control_L);
    if (flags & KeyCodeTable::shiftFlag) keys.push_back(XK_Shift_L);
    if (flags & KeyCodeTable::optionFlag) keys.push_back(XK_Alt_L);
    if (flags & KeyCodeTable::commandFlag) keys.push_back(XK_Super_L);
    return keys;
}

} // namespace

SystemEventPoster SystemEventPoster::live(X11Session session) {
    SystemEventPoster poster;
    poster.eventCreator = [session](std::uint16_t virtualKeyCode, bool keyDown) -> std::optional<KeyEvent> {
        if (!session.hasXTest()) return std::nullopt;
        const auto symbol = KeyCodeTable::keysym(virtualKeyCode);
        const auto code = symbol ? session.keycodeOf(*symbol) : std::nullopt;
        if (!code) return std::nullopt;
        return KeyEvent{virtualKeyCode, *code, keyDown, 0};
    };
    poster.eventPoster = [session](const KeyEvent& event) {
        std::vector<xcb_keycode_t> modifiers;
        for (const auto symbol : modifierKeysyms(event.flags)) {
            if (const auto code = session.keycodeOf(symbol)) modifiers.push_back(*code);
        }
        const auto key = static_cast<xcb_keycode_t>(event.serverKeyCode);
        if (event.keyDown) {
            for (const auto code : modifiers) fake(session, XCB_KEY_PRESS, code);
            fake(session, XCB_KEY_PRESS, key);
        } else {
            fake(session, XCB_KEY_RELEASE, key);
            for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) fake(session, XCB_KEY_RELEASE, *it);
        }
        xcb_flush(session.connection());
    };
    poster.modifierState = [session] {
        std::vector<std::uint32_t> held;
        for (const auto code : session.heldModifierKeys()) held.push_back(code);
        return held;
    };
    poster.keyReleaser = [session](const std::vector<std::uint32_t>& codes) {
        for (const auto code : codes) fake(session, XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(code));
        xcb_flush(session.connection());
    };
    return poster;
}

SystemEventPoster SystemEventPoster::live() {
    if (const auto session = X11Session::current()) return live(*session);
    return SystemEventPoster{};
}

} // namespace voxlet::app
