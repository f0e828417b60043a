/*
 * Builds the closures that turn virtual key codes into key presses and releases on the X server. A
 * code goes through KeyCodeTable to a keysym and through the session to a server key code; posting
 * then spreads the event over the keys of its chord and sends them one by one with fake(). Each
 * closure holds its own copy of the session, which carries only borrowed pointers, so the
 * connection must outlive the poster.
 */
#include "Voxlet/Desktop/X11/SystemEventPoster.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include <xcb/xtest.h>

namespace voxlet::app {

namespace {

// One key, and whether the server took it: a checked request's answer (an
// error, or none on a broken connection) is waited for before the next key.
bool fake(const X11Session& session, std::uint8_t type, xcb_keycode_t code) {
    auto* connection = session.connection();
    if (xcb_connection_has_error(connection)) return false;
    const auto cookie = xcb_test_fake_input_checked(connection, type, code, XCB_CURRENT_TIME, session.root(), 0, 0, 0);
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    // A null error alone is no proof of success: xcb_request_check also returns null when the
    // connection broke, so the connection is looked at again.
    return !error && !xcb_connection_has_error(connection);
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
        const auto symbol = KeyCodeTable::keysym(event.virtualKeyCode);
        if (!symbol) return false;
        bool taken = true;
        for (const auto& [key, pressed] : KeyCodeTable::chordHalf(*symbol, event.keyDown, event.flags)) {
            // The key itself by the code it resolved to; a modifier the
            // keymap lacks is left out.
            const auto code = key == *symbol ? std::optional<xcb_keycode_t>(event.serverKeyCode) : session.keycodeOf(key);
            if (!code) continue;
            if (fake(session, pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(*code))) continue;
            taken = false;
            // A refused press ends the down half, since the keys after it would land without it. A
            // release half goes on, so one refused key does not leave the others held.
            if (event.keyDown) break;
        }
        return taken;
    };
    poster.modifierState = [session] {
        std::vector<std::uint32_t> held;
        for (const auto code : session.heldModifierKeys()) held.push_back(code);
        return held;
    };
    poster.keyReleaser = [session](const std::vector<std::uint32_t>& codes) {
        bool taken = true;
        // fake() stands left of the &&, so every code gets its release even after an earlier one
        // was refused.
        for (const auto code : codes) taken = fake(session, XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(code)) && taken;
        return taken;
    };
    return poster;
}

SystemEventPoster SystemEventPoster::live() {
    if (const auto session = X11Session::current()) return live(*session);
    return SystemEventPoster{};
}

} // namespace voxlet::app
