#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <functional>

namespace voxlet::app {

// Posts keys with XTest on the program's X connection: the modifiers of an
// event go down before a key-down and up after a key-up, so a key-down and
// key-up pair types one chord. Each key is a checked request: the server's
// answer (a round trip on a local connection) tells a key it refused, and a
// connection that broke takes none.
struct SystemEventPoster final : EventPosting {
    std::function<std::optional<KeyEvent>(std::uint16_t virtualKeyCode, bool keyDown)> eventCreator;
    // Whether the server took every key of the event (EventPosting::post).
    std::function<bool(const KeyEvent& event)> eventPoster;
    // The modifier keys held now, and their release (KeyboardModifiers).
    std::function<std::vector<std::uint32_t>()> modifierState;
    std::function<bool(const std::vector<std::uint32_t>& serverKeyCodes)> keyReleaser;

    // The default closures over a session's connection.
    static SystemEventPoster live(X11Session session);
    // Over the program's session; closures that make no event when there is
    // none (another platform than X11).
    static SystemEventPoster live();

    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override {
        return eventCreator ? eventCreator(virtualKeyCode, keyDown) : std::nullopt;
    }
    // The server answers at once: nothing is awaited.
    concurrency::Task<bool> post(KeyEvent event) override { co_return eventPoster && eventPoster(event); }
    std::vector<std::uint32_t> heldModifierKeys() override {
        return modifierState ? modifierState() : std::vector<std::uint32_t>{};
    }
    concurrency::Task<bool> releaseKeys(const std::vector<std::uint32_t>& serverKeyCodes) override {
        co_return keyReleaser && keyReleaser(serverKeyCodes);
    }
};

} // namespace voxlet::app
