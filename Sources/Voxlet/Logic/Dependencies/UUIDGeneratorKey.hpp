#pragma once

#include "VoxletCore/Extensions/UUID.hpp"

#include <functional>
#include <memory>

namespace voxlet::app {

// New identifiers (history rows): random live; a test that makes ids sets a
// generator of its own, such as `incrementing()`.
struct UUIDGeneratorKey {
    using Value = std::function<UUID()>;
    static Value liveValue();
    // Reports "Unimplemented: 'UUIDGenerator.uuid'" and answers the nil UUID.
    static Value testValue();
    // 00000000-0000-0000-0000-000000000000, then ...0001, and so on.
    static Value incrementing();
};

} // namespace voxlet::app
