#pragma once

#include "Voxlet/Logic/Lifecycle/VLogClient.hpp"

#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TestClock.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {

// A logger that keeps its lines as "LEVEL message".
struct RecordedLog {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

    VLogClient client() const {
        auto kept = lines;
        return VLogClient{[kept](std::string_view message, VLogLevel level, VLogCategory) {
            kept->push_back(std::string(level.rawValue()) + " " + std::string(message));
        }};
    }
    bool contains(const std::string& line) const {
        return std::find(lines->begin(), lines->end(), line) != lines->end();
    }
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(lines->begin(), lines->end(), [&](const std::string& line) {
            return line.rfind(prefix, 0) == 0;
        }));
    }
};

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
