#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include <Qt>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

// The character a stored key code types without modifiers; none when it
// types none (or the keymap cannot be asked). The live form is
// characterOfKey.
using KeyCharacterLookup = std::function<std::optional<char32_t>(std::uint16_t keyCode)>;

// The character a key code types without modifiers in the session's current
// keymap (the X keymap: the X11 layer defines it).
std::optional<char32_t> characterOfKey(std::uint16_t keyCode);

// The key of a stored code as Qt names it: a named key of the table
// (Return, Space, Esc, the arrows, F1 to F12, ...), else the character the
// key types, upper-cased; none when neither is known.
std::optional<Qt::Key> qtKeyOf(std::uint16_t keyCode, const KeyCharacterLookup& characterOf);

// "Ctrl+", "Alt+", "Shift+" and "Super+" for the modifiers held, in that
// order (the lock and keypad flags are not named).
std::string modifierPrefix(std::uint64_t modifierFlags);

// A hot key as this desktop names it: the modifiers in that order, then the
// bare key as QKeySequence names it ("Super+5", "Ctrl+Alt+Space", "F5").
// QKeySequence::toString would say "Meta" for Super, so it is not used for
// the modifiers. None when the key has no name. The parts are the same text
// split at each "+" that follows a modifier (["Ctrl", "Alt", "Space"]), for
// drawing keycaps.
std::optional<std::vector<std::string>> hotKeyDescriptionParts(const HotKey& key,
                                                               const KeyCharacterLookup& characterOf);
std::optional<std::string> hotKeyDescription(const HotKey& key, const KeyCharacterLookup& characterOf);
// With the current X keymap.
std::optional<std::string> hotKeyDescription(const HotKey& key);

} // namespace voxlet::app
