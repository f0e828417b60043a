#pragma once

// Where the closing lines of a parser's lines stand, so that a search for
// the end of a block, drawer or environment is a lookup and not a walk: many
// opening lines without an end would otherwise cost quadratic time. The
// answers are exactly those of the line-by-line searches.

#include "OrgCore/Parser/detail/OrgParser.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace voxlet::org {

struct OrgParser::LineIndex {
    std::vector<std::size_t> headlines;     // stars in column 0 followed by a space
    std::vector<std::size_t> dynamicEnds;
    std::vector<std::size_t> drawerEnds;
    std::unordered_map<std::u32string, std::vector<std::size_t>> blockEnds;  // by lower-cased type
    std::unordered_map<std::u32string, std::vector<std::size_t>> latexEnds;  // by lower-cased name

    explicit LineIndex(const std::vector<Line>& lines);

    // The first line after i in `sorted`, or none.
    static std::optional<std::size_t> after(const std::vector<std::size_t>& sorted, std::size_t i) {
        auto it = std::upper_bound(sorted.begin(), sorted.end(), i);
        if (it == sorted.end()) return std::nullopt;
        return *it;
    }
    static std::optional<std::size_t> atOrAfter(const std::vector<std::size_t>& sorted, std::size_t i) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), i);
        if (it == sorted.end()) return std::nullopt;
        return *it;
    }
    // The first closing line after i and before hi, unless a headline line comes first.
    std::optional<std::size_t> closingBeforeHeadline(const std::vector<std::size_t>& closers, std::size_t i,
                                                     std::size_t hi) const {
        const auto e = after(closers, i);
        if (!e || *e >= hi) return std::nullopt;
        const auto h = after(headlines, i);
        if (h && *h < *e) return std::nullopt;
        return e;
    }
};

} // namespace voxlet::org
