#include "Voxlet/Desktop/X11/SystemEventPoster.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

#include <xcb/xtest.h>

namespace voxlet::app {

namespace {

void fake(const X11Session& session, std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(session.connection(), type, code, XCB_CURRENT_TIME, session.root(), 0, 0, 0);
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
        if (!symbol) return;
        for (const auto& [key, pressed] : KeyCodeTable::chordHalf(*symbol, event.keyDown, event.flags)) {
            // The key itself by the code it resolved to; a modifier the
            // keymap lacks is left out.
            const auto code = key == *symbol ? std::optional<xcb_keycode_t>(event.serverKeyCode) : session.keycodeOf(key);
            if (code) fake(session, pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(*code));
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
