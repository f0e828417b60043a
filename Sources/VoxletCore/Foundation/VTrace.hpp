#pragma once

#include "VoxletCore/Foundation/VTraceSpan.hpp"

#include <string>
#include <vector>

namespace voxlet {

// A trace as the collector holds it: its ended spans in the order they ended.
struct VTrace {
    std::string traceID;
    std::vector<VTraceSpan> spans;
};

} // namespace voxlet
