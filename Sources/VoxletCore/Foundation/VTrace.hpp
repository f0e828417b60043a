#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/VTraceSpan.hpp"

#include <string>
#include <vector>

namespace voxlet {

// A trace as the collector holds it: its ended spans in the order they ended.
struct VOXLET_CORE_EXPORT VTrace {
    std::string traceID;
    std::vector<VTraceSpan> spans;
};

} // namespace voxlet
