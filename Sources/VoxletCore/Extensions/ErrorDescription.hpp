#pragma once

#include "VoxletCore/Export.hpp"

#include <exception>
#include <string>

namespace voxlet {

// The text a log line gives for a caught failure: a voxlet::Error's
// description, another exception's what(), else "unknown error".
VOXLET_CORE_EXPORT std::string errorDescription(const std::exception_ptr& failure);

} // namespace voxlet
