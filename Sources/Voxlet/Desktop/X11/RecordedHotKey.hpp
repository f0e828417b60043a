#pragma once

#include "Voxlet/Desktop/HotKey.hpp"

#include <Qt>

#include <cstdint>
#include <optional>

namespace voxlet::app {

// The shortcut a key press records, in the settings format: the key the
// pressed key types without modifiers (from the X keymap when there is a
// session, so Shift+7 records the 7 key; else from Qt's key, for the keys
// that name themselves), with Shift, Control, Alt and Super. None for a
// press that records nothing: a modifier alone, a key the table has no code
// for, or a combination without Control, Alt or Super that is not a
// function key (a global grab of a plain letter would take it from every
// program).
std::optional<HotKey> recordedHotKey(std::uint32_t nativeScanCode, int qtKey, Qt::KeyboardModifiers modifiers);

} // namespace voxlet::app
