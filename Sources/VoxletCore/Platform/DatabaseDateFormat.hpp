#pragma once

#include "VoxletCore/Export.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// How instants are held in the database: UTC text "yyyy-MM-dd HH:mm:ss.SSS",
// fixed width, so a text comparison orders like time.
struct VOXLET_CORE_EXPORT DatabaseDateFormat {
    using Instant = std::chrono::system_clock::time_point;

    // The stored form; digits below a millisecond are dropped (towards the past).
    static std::string format(Instant instant);

    // The stored form and SQLite's other date-time texts: a date alone, a date
    // with hours and minutes, with seconds, with a fraction of a second (any
    // number of digits; kept to the millisecond), a blank or "T" between date
    // and time, an optional trailing "Z". None for anything else.
    static std::optional<Instant> parse(std::string_view text);

    // Seconds since 1970-01-01 UTC; none when not finite or out of range.
    static std::optional<Instant> fromSecondsSince1970(double seconds);
};

} // namespace voxlet
