#pragma once

#include <atomic>
#include <cstdint>

namespace voxlet::concurrency {

// A counter that drops stale results: take a number when work starts, and
// keep the result only if the number is still current when it arrives.
class Generation {
public:
    std::uint64_t current() const noexcept { return value_.load(std::memory_order_acquire); }

    // Starts a new generation (earlier numbers become stale) and returns it.
    std::uint64_t advance() noexcept { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }

    bool isCurrent(std::uint64_t generation) const noexcept { return generation == current(); }

private:
    std::atomic<std::uint64_t> value_{0};
};

} // namespace voxlet::concurrency
