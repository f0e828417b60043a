#pragma once

#include <chrono>
#include <thread>

namespace voxlet::test {

// Checks `done` every `interval` until it holds or `timeout` has passed; true
// when it held. For what another process or thread makes true in its own time
// (a child that ends, a window that appears); every wait of a test is bounded.
template <class Predicate>
bool pollUntil(std::chrono::milliseconds timeout, Predicate&& done,
               std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

} // namespace voxlet::test
