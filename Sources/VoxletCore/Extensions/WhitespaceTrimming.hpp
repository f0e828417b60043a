#pragma once

#include "VoxletCore/Export.hpp"

#include <string_view>

namespace voxlet {

// `text` without the white space and line breaks (Unicode's White_Space
// property: spaces of every width, tabs, line and paragraph separators, NEL)
// at either end. Bytes that are not valid UTF-8 count as text and are kept.
VOXLET_CORE_EXPORT std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

} // namespace voxlet
