#pragma once

#include "VoxletCore/Foundation/VTraceCollector.hpp"

namespace voxlet::app {

// The collector the session's spans go to: the process-wide one, live and in
// tests; a test that checks spans sets a collector of its own.
struct VTraceCollectorKey {
    using Value = VTraceCollector*;
    static Value liveValue() { return &VTraceCollector::shared(); }
};

} // namespace voxlet::app
