#pragma once

#include "VoxletCore/Export.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// The languages the synthesiser speaks.
class VOXLET_CORE_EXPORT TTSLanguagePolicy {
public:
    // The 32 speech language codes, English first; "na" is reading without a
    // language of its own.
    static const std::vector<std::string>& availableCodes();

    // The code with white space trimmed from both ends and lower-cased when
    // that is one of `availableCodes()`; otherwise "en".
    static std::string normalized(std::string_view code);
};

} // namespace voxlet
