#pragma once

#include "VoxletCore/Models/CoreMLAvailability.hpp"

namespace voxlet::app {

// Whether this system can run a Core ML encoder, as the Models page asks it:
// the model store's own predicate (false here) live and under tests; a test
// of the other branch sets one that answers true.
struct CoreMLAvailabilityKey {
    using Value = CoreMLAvailability::Predicate;
    static Value liveValue() { return CoreMLAvailability::systemPredicate(); }
    static Value testValue() { return CoreMLAvailability::systemPredicate(); }
};

} // namespace voxlet::app
