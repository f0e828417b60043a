#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace voxlet {

// The "Content-Range" header of a partial answer ("bytes 100-199/200").
struct VOXLET_CORE_EXPORT HTTPContentRange {
    struct ByteRange {
        std::int64_t start = 0;             // first byte position
        std::int64_t end = 0;               // last byte position, inclusive
        std::optional<std::int64_t> total;  // complete length; none for "*"
        friend bool operator==(const ByteRange&, const ByteRange&) = default;
    };

    // The range, or none when the value is not of the form
    // "bytes <start>-<end>/<total or *>" with end >= start and total > end.
    static std::optional<ByteRange> parse(std::string_view value);

    // A non-empty run of ASCII digits as a signed 64-bit value; none on any
    // other character or on overflow.
    static std::optional<std::int64_t> decimal(std::string_view text);
};

} // namespace voxlet
