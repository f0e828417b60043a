#pragma once

namespace voxlet {

// How a named global hot key stands with the session, as whoever binds it
// reads it: grabbed by this program, refused (another program holds the
// combination, or this keyboard has no such key), or bound through the
// desktop's own shortcut service, which answers it for us. The tray, Help,
// the setup's quick start and the shortcut recorder all read this one value.
enum class HotKeyReading { bound, refused, boundByDesktop };

// Whether pressing the combination reaches the program.
constexpr bool answers(HotKeyReading reading) { return reading != HotKeyReading::refused; }

// What a refused hot key says beside its combination.
inline constexpr const char* hotKeyTakenText = "taken by another program";

} // namespace voxlet
