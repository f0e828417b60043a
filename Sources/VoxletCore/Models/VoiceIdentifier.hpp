#pragma once

#include "VoxletCore/Export.hpp"

#include <string_view>

namespace voxlet {

// The one check of a voice id before it becomes part of a path or a list:
// 1 to 64 characters, each an ASCII letter, digit, "_" or "-". Ids from the
// voice index, from file names and from the "name" of a style file all pass
// through it, so none can name a file outside the voice folder.
struct VOXLET_CORE_EXPORT VoiceIdentifier {
    static constexpr std::size_t maximumLength = 64;
    static bool isValid(std::string_view identifier) noexcept;
};

} // namespace voxlet
