#pragma once

#include "VoxletCore/Export.hpp"

#include <string>

namespace voxlet {

// The environment variable that points the downloader at another copy of the
// model files (a mirror, or a folder served with Tools/modelhost).
inline constexpr const char* modelsBaseURLEnvironmentVariable = "VOXLET_MODELS_BASE_URL";

// The base address of the model files: VOXLET_MODELS_BASE_URL when it is set
// and not empty (read at every call), else Constants::Models::modelsDatasetBaseURL.
VOXLET_CORE_EXPORT std::string modelsBaseURL();

} // namespace voxlet
