#pragma once

#include "Concurrency/Clock.hpp"

#include <memory>

namespace voxlet::app {

// The clock features sleep on: real time live, immediate under tests (a test
// that steps time sets a TestClock).
struct ContinuousClockKey {
    using Value = std::shared_ptr<concurrency::Clock>;
    static Value liveValue();
    static Value testValue();
};

} // namespace voxlet::app
