#pragma once

#include <chrono>
#include <functional>

namespace voxlet::app {

// "Now" as features see it: the system clock live; a test that reads the date
// sets a generator of its own (the unset one reports and answers the epoch).
struct DateGeneratorKey {
    using Value = std::function<std::chrono::system_clock::time_point()>;
    static Value liveValue();
    static Value testValue();
};

} // namespace voxlet::app
