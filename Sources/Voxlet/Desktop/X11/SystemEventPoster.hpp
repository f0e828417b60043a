#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"
#include "Voxlet/Desktop/X11/X11Session.hpp"

#include <functional>

namespace voxlet::app {

// Posts keys with XTest on the program's X connection: the modifiers of an
// event go down before a key-down and up after a key-up, so a key-down and
// key-up pair types one chord.
struct SystemEventPoster final : EventPosting {
    std::function<std::optional<KeyEvent>(std::uint16_t virtualKeyCode, bool keyDown)> eventCreator;
    std::function<void(const KeyEvent& event)> eventPoster;
    // The modifier keys held now, and their release (KeyboardModifiers).
    std::function<std::vector<std::uint32_t>()> modifierState;
    std::function<void(const std::vector<std::uint32_t>& serverKeyCodes)> keyReleaser;

    // The default closures over a session's connection.
    static SystemEventPoster live(X11Session session);
    // Over the program's session; closures that make no event when there is
    // none (another platform than X11).
    static SystemEventPoster live();

    std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) override {
        return eventCreator ? eventCreator(virtualKeyCode, keyDown) : std::nullopt;
    }
    void post(const KeyEvent& event) override {
        if (eventPoster) eventPoster(event);
    }
    std::vector<std::uint32_t> heldModifierKeys() override {
        return modifierState ? modifierState() : std::vector<std::uint32_t>{};
    }
    void releaseKeys(const std::vector<std::uint32_t>& serverKeyCodes) override {
        if (keyReleaser) keyReleaser(serverKeyCodes);
    }
};

} // namespace voxlet::app
