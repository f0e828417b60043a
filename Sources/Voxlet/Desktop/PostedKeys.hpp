#pragma once

#include "Voxlet/Desktop/EventPosting.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"

#include <chrono>

namespace voxlet::app {

// A caller's own bound on a route's answer to one posted event: each route
// bounds its answer itself (the portal's reply, the virtual keyboard's round
// trip), and a route that still never answers must not hold a paste for
// good.
namespace PostedKeys {

// Longer than any route's own bound for one chord half (three key symbols
// at 500 ms each on the portal).
inline constexpr std::chrono::milliseconds answerBound{2000};

// Posts `event` through `poster` and answers whether the route took it;
// false when its answer has not come within `answerBound` (the post goes on
// by itself and its late answer is dropped). Main actor.
concurrency::Task<bool> post(EventPosting& poster, KeyEvent event, concurrency::Clock& clock);

} // namespace PostedKeys

} // namespace voxlet::app
