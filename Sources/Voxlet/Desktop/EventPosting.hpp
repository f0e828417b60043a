#pragma once

#include "Concurrency/Task.hpp"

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
// Keys go one at a time: each waits for the route's answer to the one
// before, so a modifier never arrives after the key it modifies, and a
// caller knows what the route took.
class EventPosting {
public:
    virtual ~EventPosting() = default;
    // None when the key cannot be typed on this keyboard or events cannot be
    // posted at all.
    virtual std::optional<KeyEvent> makeKeyEvent(std::uint16_t virtualKeyCode, bool keyDown) = 0;
    // Posts one half of a chord (the event's modifiers and its key, KeyCodeTable::chordHalf)
    // and answers whether the route took every key of it: a refusal, an
    // error, a closed session, a lost connection or no answer within the
    // route's bound is false. A press half stops at its first key not taken
    // (no key goes without the modifiers before it); a release half posts
    // each release all the same, so no key is left down. Main actor; a route
    // whose answer takes its time (a bus reply, a compositor's round trip)
    // waits for it off the main actor.
    virtual concurrency::Task<bool> post(KeyEvent event) = 0;
    // The server key codes of the modifier keys the user holds down now.
    virtual std::vector<std::uint32_t> heldModifierKeys() { return {}; }
    // Posts a release of each key, and never a press; whether the route took
    // each one.
    virtual concurrency::Task<bool> releaseKeys(const std::vector<std::uint32_t>& serverKeyCodes) {
        (void)serverKeyCodes;
        co_return true;
    }
};

} // namespace voxlet::app
