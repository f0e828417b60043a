#pragma once

#include "VoxletCore/Foundation/Config.hpp"

#include <memory>

namespace voxlet::app {

// The settings object features read (on the main actor). Live it is the
// process-wide Config (the composition root sets the object graph's own);
// under tests each container gets a fresh Config in mock mode over a private
// suite "voxlet.tests.config.<UUID>", so no test sees another's settings.
struct ConfigKey {
    using Value = std::shared_ptr<Config>;
    static Value liveValue();
    static Value testValue();
};

} // namespace voxlet::app
