#pragma once

#include <cstddef>

namespace voxlet::org::tables {

// A closed range of Unicode scalars.
struct ScalarRange {
    char32_t lower;
    char32_t upper;
};

// Sorted, disjoint closed ranges, searched by halves.
struct RangeTable {
    const ScalarRange* ranges;
    std::size_t count;

    bool contains(char32_t c) const {
        std::ptrdiff_t lo = 0, hi = static_cast<std::ptrdiff_t>(count) - 1;
        while (lo <= hi) {
            const std::ptrdiff_t mid = (lo + hi) / 2;
            if (c < ranges[mid].lower) {
                hi = mid - 1;
            } else if (c <= ranges[mid].upper) {
                return true;
            } else {
                lo = mid + 1;
            }
        }
        return false;
    }
    // Number of scalars covered.
    std::size_t scalarCount() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) n += ranges[i].upper - ranges[i].lower + 1;
        return n;
    }
};

// Generated from Unicode 15.1 data (OrgCharacterTables.cpp).
extern const RangeTable emacsAlphaRanges;                // Lu Ll Lt Lm Lo Mn Mc Me Nl
extern const RangeTable emacsAlnumRanges;                // the alpha set and Nd
extern const RangeTable emacsWordRanges;                 // Emacs word constituents
extern const RangeTable radioBlockingRanges;             // alnum without Han, kana and full-width forms
extern const RangeTable plainLinkBoundarySuppressRanges; // no plain link right after these
extern const RangeTable punctuationRanges;               // Pc Pd Ps Pe Pi Pf Po

} // namespace voxlet::org::tables
