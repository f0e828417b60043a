#pragma once

// The searches the object scanner skips text with: the next colon, and the
// next scalar of a set of ASCII leads, over the units of a scalar text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace voxlet::org::detail {

// The first colon in from ..< n, or n.
template <class Unit>
std::size_t nextColon(const Unit* scalars, std::size_t from, std::size_t n) {
    if constexpr (sizeof(Unit) == 1) {
        if (from >= n) return n;
        const void* hit = std::memchr(scalars + from, ':', n - from);
        return hit ? static_cast<std::size_t>(static_cast<const Unit*>(hit) - scalars) : n;
    } else {
        while (from < n && scalars[from] != U':') ++from;
        return from;
    }
}

// The first position in p ..< end whose scalar is in `set` (ASCII only), or end.
template <class Unit>
std::size_t firstInSet(const Unit* scalars, std::size_t p, std::size_t end, const std::array<bool, 256>& set) {
    if constexpr (sizeof(Unit) == 1) {
        // Four bytes a round: most text has no lead in them.
        while (p + 4 <= end && !(set[scalars[p]] | set[scalars[p + 1]] | set[scalars[p + 2]] | set[scalars[p + 3]])) {
            p += 4;
        }
        while (p < end && !set[scalars[p]]) ++p;
    } else {
        while (p < end && (scalars[p] >= 128 || !set[scalars[p]])) ++p;
    }
    return p;
}

} // namespace voxlet::org::detail
