#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace voxlet::org {

// Where a node lies in the parsed text. Offsets count Unicode scalar values
// from 0; ranges are half-open; `end` includes the node's trailing blanks.
struct OrgSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::optional<std::int64_t> contentsBegin{};
    std::optional<std::int64_t> contentsEnd{};

    // A span from begin, end and an optional half-open contents range
    // (lower bound, upper bound); without one both contents offsets are absent.
    static constexpr OrgSpan make(std::int64_t begin, std::int64_t end,
                                  std::optional<std::pair<std::int64_t, std::int64_t>> contents) noexcept {
        OrgSpan span{begin, end, std::nullopt, std::nullopt};
        if (contents) {
            span.contentsBegin = contents->first;
            span.contentsEnd = contents->second;
        }
        return span;
    }

    friend constexpr bool operator==(const OrgSpan&, const OrgSpan&) = default;
};

} // namespace voxlet::org
