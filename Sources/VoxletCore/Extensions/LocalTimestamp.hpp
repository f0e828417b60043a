#pragma once

#include "VoxletCore/Export.hpp"

#include <chrono>
#include <string>

namespace voxlet {

// The current local date and time as "yyyyMMdd_HHmmss", the stamp in the
// names of the debug copies written to the log folder.
VOXLET_CORE_EXPORT std::string localFileTimestamp();
// The same stamp of another moment.
VOXLET_CORE_EXPORT std::string localFileTimestamp(std::chrono::system_clock::time_point when);

} // namespace voxlet
