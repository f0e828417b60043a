#include "Voxlet/Desktop/Wayland/PortalEventPoster.hpp"

#include "Voxlet/Desktop/KeyCodeTable.hpp"

namespace voxlet::app {

std::optional<KeyEvent> PortalEventPoster::makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) {
    if (portal_.consent() != RemoteDesktopPortal::Consent::granted) return std::nullopt;
    const auto symbol = KeyCodeTable::keysym(virtualKeyCode);
    if (!symbol) return std::nullopt;
    return KeyEvent{virtualKeyCode, *symbol, keyDown, 0};
}

void PortalEventPoster::post(const KeyEvent& event) {
    for (const auto& [keysym, pressed] : KeyCodeTable::chordHalf(event.serverKeyCode, event.keyDown, event.flags)) {
        portal_.pressKeysym(keysym, pressed);
    }
}

} // namespace voxlet::app
