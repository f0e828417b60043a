#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace voxlet::org::bench {

// The random choices of a document writer: the same seed gives the same
// choices, so the same text.
class DocumentDice {
public:
    explicit DocumentDice(std::uint64_t seed) : rng_(seed) {}

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

private:
    std::mt19937_64 rng_;
};

} // namespace voxlet::org::bench
