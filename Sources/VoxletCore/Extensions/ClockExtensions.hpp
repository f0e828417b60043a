#pragma once

#include "Concurrency/Clock.hpp"

#include <functional>

namespace voxlet {

// Reads the clock's now once, as the start, and returns a callback (safe to
// call from any thread) giving the time elapsed on the clock since then.
// The clock must outlive the callback.
inline std::function<concurrency::Clock::Duration()> makeNowProvider(const concurrency::Clock& clock) {
    const concurrency::Clock::Instant start = clock.now();
    return [&clock, start] { return std::chrono::duration_cast<concurrency::Clock::Duration>(clock.now() - start); };
}

} // namespace voxlet
