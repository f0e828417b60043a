#pragma once

#include "VoxletCore/Foundation/Config.hpp"

#include <memory>

namespace voxlet::app {

// The settings object features read (on the main actor). Live: the process's
// one `Config` (what the composition root registers). Under tests: a fresh
// object over a private suite "voxlet.tests.config.<UUID>", in mock mode, so
// no test reads or writes the user's settings.
struct ConfigKey {
    using Value = std::shared_ptr<Config>;
    static Value liveValue();
    static Value testValue();
};

} // namespace voxlet::app
