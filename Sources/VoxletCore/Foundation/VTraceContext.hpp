#pragma once

#include "VoxletCore/Export.hpp"

#include <string>

namespace voxlet {

// Carried down a Listen, Read or retranscription run so each stage opens its
// spans under one trace. The trace id is a UUID string made by the starter.
struct VOXLET_CORE_EXPORT VTraceContext {
    std::string traceID;

    friend bool operator==(const VTraceContext&, const VTraceContext&) = default;
};

} // namespace voxlet
