#pragma once

#include "../Logic/Lifecycle/ClientTestSupport.hpp"

#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TestClock.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {

// Drives a spawned task on the manual main actor: runs what is ready
// (waiting for the trace collector's jobs on the background pool) and moves
// the clock by `step` whenever the task sleeps on it, at most `maximumSteps`
// times. The number of steps taken.
template <class Handle>
int driveToEnd(concurrency::ManualExecutor& main, concurrency::TestClock& clock, const Handle& handle,
               std::chrono::milliseconds step = std::chrono::milliseconds(50), int maximumSteps = 1000,
               const std::function<void(int)>& beforeStep = {}) {
    int steps = 0;
    for (;;) {
        main.runUntil([&] { return handle.isDone() || clock.sleeperCount() > 0; });
        if (handle.isDone() || steps == maximumSteps) return steps;
        if (beforeStep) beforeStep(steps + 1);
        clock.advance(step);
        ++steps;
    }
}

} // namespace voxlet::app::test
