#pragma once

#include "VoxletCore/Export.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The languages the synthesiser speaks. It sits with the settings, below the
// synthesis, because the settings object keeps the chosen language to one of
// them.
namespace voxlet::TTSLanguagePolicy {

// The 32 speech language codes, English first; "na" is reading without a
// language of its own.
VOXLET_CORE_EXPORT const std::vector<std::string>& availableCodes();

// The English name of each of the 32 codes ("na" is "Language-agnostic").
VOXLET_CORE_EXPORT const std::map<std::string, std::string>& displayNames();

// The code with white space trimmed from both ends and lower-cased when that
// is one of `availableCodes()`; otherwise "en".
VOXLET_CORE_EXPORT std::string normalized(std::string_view code);

// Whether the code, exactly as given, is one of `availableCodes()`.
VOXLET_CORE_EXPORT bool isValid(std::string_view code);

// The longest synthesis chunk, in characters, for the code as `normalized`
// reads it: 120 for Korean and Japanese, whose model input fills faster, 300
// for every other language.
VOXLET_CORE_EXPORT int maxChunkLength(std::string_view code);

// The speech code of a detected BCP 47 tag: its language (the first piece
// before "-", trimmed and lower-cased) when that is spoken; none otherwise,
// and never "na", which a detector does not choose.
VOXLET_CORE_EXPORT std::optional<std::string> ttsCode(std::string_view bcp47);

// The name of a speech code, or of a tag's language in the current locale
// (the trimmed input itself when the locale has no name for it).
VOXLET_CORE_EXPORT std::string displayName(std::string_view codeOrBCP47);

// The sentence a voice preview says in the language `normalized` reads;
// "Hello, this is a sample of my voice." where there is none.
VOXLET_CORE_EXPORT std::string previewPhrase(std::string_view code);

struct VOXLET_CORE_EXPORT PickerLanguage {
    std::string code;
    std::string name;
    friend bool operator==(const PickerLanguage&, const PickerLanguage&) = default;
};

// The 32 languages for a menu: English first, "Language-agnostic" last, the
// others by name in the current locale's case-insensitive order.
VOXLET_CORE_EXPORT std::vector<PickerLanguage> sortedForPicker();

} // namespace voxlet::TTSLanguagePolicy
