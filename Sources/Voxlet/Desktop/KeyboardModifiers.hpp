#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <chrono>

namespace voxlet::app {

// Posted copy and paste keys must reach the target as Ctrl+C or Ctrl+V
// alone, while the user may still hold the modifiers of the hot key that
// started the action (Super of Super+6): the target would see
// Super+Ctrl+C, which is no copy.
namespace KeyboardModifiers {

inline constexpr std::chrono::milliseconds releaseBound{500};
inline constexpr std::chrono::milliseconds releasePoll{10};

// Waits, polling the server's key state, until no modifier key is held, at
// most `releaseBound`; then posts a release of each one still held. Never
// presses one again: a synthetic Super press followed by the user's real
// release would open the desktop's overview. True when the keyboard is
// clean now; false when the route did not take a release, or a modifier is
// still down after its release was posted (the keys would not be clean).
// Throws the task's cancellation.
concurrency::Task<bool> releaseHeld(EventPosting& poster, concurrency::Clock& clock);

} // namespace KeyboardModifiers

} // namespace voxlet::app
