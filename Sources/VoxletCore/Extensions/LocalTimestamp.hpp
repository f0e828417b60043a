#pragma once

#include "VoxletCore/Export.hpp"

#include <string>

namespace voxlet {

// The current local date and time as "yyyyMMdd_HHmmss", the stamp in the
// names of the debug copies written to the log folder.
VOXLET_CORE_EXPORT std::string localFileTimestamp();

} // namespace voxlet
