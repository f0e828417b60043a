#pragma once

// Sums of byte counts that come from outside (manifest sizes, the free-space
// probe): they saturate at the 64-bit limits instead of wrapping.

#include <cstdint>
#include <limits>

namespace voxlet::detail {

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

} // namespace voxlet::detail
