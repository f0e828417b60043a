#pragma once

#include "VoxletCore/Export.hpp"

#include <cstdint>
#include <string_view>

namespace voxlet {

// Moments of the program's life for the timed tools that measure it from
// outside (Benchmarks/App): with VOXLET_TIMING_MARKS naming a file, each mark
// appends "<name> <microseconds on CLOCK_MONOTONIC> [value]" to it, so a tool
// on the same machine sets them beside its own clock. Without it a mark is a
// load of one flag.
class VOXLET_CORE_EXPORT TimingMarks {
public:
    static bool enabled();
    static void mark(std::string_view name);
    static void mark(std::string_view name, std::int64_t value);
    // Microseconds on CLOCK_MONOTONIC.
    static std::int64_t now();
};

} // namespace voxlet
