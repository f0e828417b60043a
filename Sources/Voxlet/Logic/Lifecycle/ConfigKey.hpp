#pragma once

#include "VoxletCore/Foundation/Config.hpp"

#include <memory>

namespace voxlet::app {

// The settings object features read (on the main actor). Live it is the
// process-wide Config; a test sets a Config of its own on a throw-away store.
struct ConfigKey {
    using Value = std::shared_ptr<Config>;
    static Value liveValue();
};

} // namespace voxlet::app
