#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::app {

// A hot key's description ("Super+5", "Ctrl+Alt+Space") as the keycaps the
// Help page draws: the modifier names at the start, one keycap each, then
// the rest as one keycap. Only leading modifiers are split off, so "5+Super"
// stays one keycap; a name counts as a modifier only when a "+" or the end
// of the text follows it ("Superb" is a key's name).
namespace KeycapSequence {

inline constexpr std::array<std::string_view, 4> modifierNames = {"Ctrl", "Alt", "Shift", "Super"};

// None for an empty description, white space only, or "Not assigned";
// white space around the description does not count.
std::optional<std::vector<std::string>> parse(std::string_view shortcut);

} // namespace KeycapSequence

} // namespace voxlet::app
