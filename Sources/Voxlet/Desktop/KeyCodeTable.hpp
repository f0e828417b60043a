#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet::app {

// Stored shortcuts and posted keys keep the key codes and modifier flags of
// the settings format (the "5" key is 23, Command is 1 << 20); this table is
// the one place where they meet X key symbols and modifier masks.
namespace KeyCodeTable {

// Modifier flags as they are stored.
inline constexpr std::uint64_t capsLockFlag = 1ULL << 16;
inline constexpr std::uint64_t shiftFlag = 1ULL << 17;
inline constexpr std::uint64_t controlFlag = 1ULL << 18;
inline constexpr std::uint64_t optionFlag = 1ULL << 19;
inline constexpr std::uint64_t commandFlag = 1ULL << 20;
inline constexpr std::uint64_t numericPadFlag = 1ULL << 21;

// Well-known key codes.
inline constexpr std::uint16_t keyC = 8;
inline constexpr std::uint16_t keyV = 9;
inline constexpr std::uint16_t key6 = 22;
inline constexpr std::uint16_t key5 = 23;

// The X key symbol of a stored key code; none for a code without one.
std::optional<std::uint32_t> keysym(std::uint16_t keyCode);

// The printable character a key code types on a US layout (the table's own
// symbols), without asking the X keymap; none for the other keys.
std::optional<char32_t> usLayoutCharacter(std::uint16_t keyCode);

// The stored key code of an X key symbol (lower-case letters); none when the
// table has no entry.
std::optional<std::uint16_t> keyCode(std::uint32_t keysym);

// The key symbols of one half of a posted chord, in the order they go: the
// modifiers of `flags` down before the key's press, up after its release.
// Each is (key symbol, pressed).
std::vector<std::pair<std::uint32_t, bool>> chordHalf(std::uint32_t keysym, bool keyDown, std::uint64_t flags);

// The X modifier mask of stored flags: Shift, Control, Alt (Mod1) and Super
// (Mod4). Other bits (Caps Lock, numeric pad) are not part of a grab.
std::uint16_t xModifiers(std::uint64_t flags);

// Whether a key code names one of the keys a menu shows by name (return,
// space, backspace, delete, escape, the arrows, page up/down, home, end,
// tab, F1 to F12); its name in the form of a key sequence ("Return", "Esc",
// "Left", "F5", ...).
std::optional<std::string_view> specialKeyName(std::uint16_t keyCode);

} // namespace KeyCodeTable

} // namespace voxlet::app
