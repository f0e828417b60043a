#pragma once

#include "VoxletCore/Export.hpp"

#include <string>
#include <string_view>

namespace voxlet {

// `text` with every occurrence of `from` (not empty) replaced by `to`,
// scanning left to right without overlaps.
VOXLET_CORE_EXPORT std::string replacingOccurrences(std::string_view text, std::string_view from, std::string_view to);

} // namespace voxlet
