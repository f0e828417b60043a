#pragma once

#include "VoxletCore/Export.hpp"

#include <functional>

namespace voxlet {

// Whether this system can run a compiled Core ML encoder. It cannot: the
// model store takes its branch for systems without one (no encoder is
// required, switched or aligned). The store asks through one injectable
// predicate, so the other branch can be run by a test.
struct VOXLET_CORE_EXPORT CoreMLAvailability {
    using Predicate = std::function<bool()>;
    // The answer for this system: false.
    static bool onThisSystem() noexcept { return false; }
    static Predicate systemPredicate() { return &CoreMLAvailability::onThisSystem; }
};

} // namespace voxlet
