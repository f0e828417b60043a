#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace voxlet {

// A name in `folder` that nothing uses yet: stem + extension, else with
// "-1", "-2", ... after the stem, trying from `repeat` on (0 is the plain
// name), so a second file stamped within the same second never replaces the
// first. `repeat` is left at the one taken.
VOXLET_CORE_EXPORT std::filesystem::path unusedFileName(const std::filesystem::path& folder, const std::string& stem,
                                                        const std::string& extension,
                                                        const std::function<bool(const std::filesystem::path&)>& isTaken,
                                                        int& repeat);

} // namespace voxlet
