#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include <QKeySequence>

#include <functional>
#include <optional>

namespace voxlet::app {

// The menu key equivalent of a stored hot key: its modifiers (Super for
// Command, Alt for Option, Ctrl, Shift, the keypad flag) and either a named
// special key or the character the key types without modifiers in the
// current layout. `characterOf` answers that character (the live form asks
// the X keymap); none gives no shortcut.
std::optional<QKeySequence> toMenuShortcut(const HotKey& key,
                                           const std::function<std::optional<char32_t>(std::uint16_t)>& characterOf);
std::optional<QKeySequence> toMenuShortcut(const HotKey& key);

} // namespace voxlet::app
