#pragma once

#include "VoxletCore/Export.hpp"

#include <string>
#include <string_view>

namespace voxlet {

// Capitalises a UTF-8 text word by word: the first letter or digit of each
// word in upper case, the other letters in lower case. A word begins after
// any character that is neither a letter nor a digit, so "large-v3-turbo"
// becomes "Large-V3-Turbo" and "medium.en" becomes "Medium.En".
VOXLET_CORE_EXPORT std::string capitalizedWords(std::string_view text);

} // namespace voxlet
