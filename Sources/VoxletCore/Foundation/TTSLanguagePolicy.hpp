#pragma once

#include "VoxletCore/Export.hpp"

#include <string>
#include <string_view>
#include <vector>

// The languages the synthesiser speaks. It sits with the settings, below the
// synthesis, because the settings object keeps the chosen language to one of
// them.
namespace voxlet::TTSLanguagePolicy {

// The 32 speech language codes, English first; "na" is reading without a
// language of its own.
VOXLET_CORE_EXPORT const std::vector<std::string>& availableCodes();

// The code with white space trimmed from both ends and lower-cased when that
// is one of `availableCodes()`; otherwise "en".
VOXLET_CORE_EXPORT std::string normalized(std::string_view code);

// The longest synthesis chunk, in characters, for the code as `normalized`
// reads it: 120 for Korean and Japanese, whose model input fills faster, 300
// for every other language.
VOXLET_CORE_EXPORT int maxChunkLength(std::string_view code);

} // namespace voxlet::TTSLanguagePolicy
