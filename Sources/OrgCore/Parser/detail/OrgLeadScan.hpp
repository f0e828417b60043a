#pragma once

// How the object scanner skips text where no object may start: the lead
// scalars of the objects, and the searches over the units of a scalar text.

#include <algorithm>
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

// The ASCII scalars that open some object other than a plain link, and those
// and the letters a link type begins with, as tables of every byte value.
const std::array<bool, 256>& otherObjectLeads();
const std::array<bool, 256>& leadScalars();
// The ASCII scalars after which no plain link may start (inside a word).
const std::array<bool, 128>& plainLinkSuppressors();

// The positions of a scan, without radio targets, where some object may
// start. Nothing starts at any scalar but a lead; a plain link nowhere right
// after a scalar that rules one out, nor without a colon two to ten scalars
// on (where its type ends); "call_" and "src_" not without their second
// letter. Skipping those gives the same answer as trying each position. Far
// from the next colon only the leads of other objects are looked at; the
// colon is searched for once per stretch, so a scan's skips are linear.
class CandidateSkip {
public:
    // The first position at or after p (of n) where an object may start, or n.
    template <class Unit>
    std::size_t next(const Unit* scalars, std::size_t n, std::size_t p);

private:
    static bool isLinkTypeScalar(char32_t c) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'+';
    }
    const std::array<bool, 256>& others_ = otherObjectLeads();
    const std::array<bool, 256>& leads_ = leadScalars();
    const std::array<bool, 128>& suppressors_ = plainLinkSuppressors();
    // The first colon after the last position looked from.
    std::size_t colon_ = 0;
};

template <class Unit>
std::size_t CandidateSkip::next(const Unit* scalars, std::size_t n, std::size_t p) {
    const auto secondLetterFits = [&](char32_t lead, std::size_t at) {
        const char32_t second = at + 1 < n ? static_cast<char32_t>(scalars[at + 1]) : U'\0';
        return (lead == U'c' && second == U'a') || (lead == U's' && second == U'r');
    };
    for (; p < n; ++p) {
        if (colon_ <= p) colon_ = nextColon(scalars, p + 1, n);
        const std::size_t near = colon_ > p + 10 ? colon_ - 10 : p;
        p = firstInSet(scalars, p, near, others_);
        if (p < near) {
            const char32_t c = scalars[p];
            if ((c != U'c' && c != U's') || secondLetterFits(c, p)) return p;
            continue;
        }
        // Up to the colon every lead counts (the colon itself is none).
        p = firstInSet(scalars, p, colon_, leads_);
        if (p >= colon_) {
            p = colon_;
            continue;
        }
        const char32_t c = scalars[p];
        if (others_[c] && c != U'c' && c != U's') return p;
        if ((c == U'c' || c == U's') && secondLetterFits(c, p)) return p;
        if (p > 0) {
            const char32_t before = scalars[p - 1];
            if (before < 128 && suppressors_[before]) continue;
        }
        const std::size_t limit = std::min(n, p + 11);
        std::size_t q = p + 1;
        while (q < limit && isLinkTypeScalar(scalars[q])) ++q;
        if (q < limit && q >= p + 2 && scalars[q] == U':') return p;
    }
    return n;
}

} // namespace voxlet::org::detail
