#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace voxlet::app {

// A keyboard event made for posting: the key (as a stored key code and the
// server's key code it resolved to), its direction and the modifier flags
// (KeyCodeTable) held with it.
struct KeyEvent {
    std::uint16_t virtualKeyCode = 0;
    std::uint32_t serverKeyCode = 0;
    bool keyDown = true;
    std::uint64_t flags = 0;

    bool operator==(const KeyEvent&) const = default;
};

// Makes keyboard events and posts them to the window with the input focus.
class EventPosting {
public:
    virtual ~EventPosting() = default;
    // None when the key cannot be typed on this keyboard or events cannot be
    // posted at all.
    virtual std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) = 0;
    virtual void post(const KeyEvent& event) = 0;
    // The server key codes of the modifier keys the user holds down now.
    virtual std::vector<std::uint32_t> heldModifierKeys() { return {}; }
    // Posts a release of each key, and never a press.
    virtual void releaseKeys(const std::vector<std::uint32_t>& serverKeyCodes) { (void)serverKeyCodes; }
};

} // namespace voxlet::app
