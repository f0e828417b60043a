#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Recognition/TranscriptionEngining.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// The fixed codes of the recognition-language picker and its two pure rules.
namespace TranscriptionLanguagePolicy {

inline constexpr std::string_view autoCode = "auto";
inline constexpr std::string_view autoDisplayName = "Auto-Detect";
inline constexpr std::string_view englishCode = "en";

// "auto" first, then "en" (the last of each kept), then the others sorted by
// name (code-point order of the names' NFC forms, stable).
VOXLET_CORE_EXPORT std::vector<TranscriptionLanguage> sortedForPicker(const std::vector<TranscriptionLanguage>& languages);

// `current` when offered, else "auto", else "en", else the first offered
// code; `current` when nothing is offered.
VOXLET_CORE_EXPORT std::string resolvedCode(const std::string& current, const std::vector<std::string>& available);

} // namespace TranscriptionLanguagePolicy

// The English name of a language code from ICU's locale data, or the code
// capitalised (first letter upper case, the rest lower case) when ICU has no
// name for it.
VOXLET_CORE_EXPORT std::string englishLanguageName(const std::string& code);

} // namespace voxlet
