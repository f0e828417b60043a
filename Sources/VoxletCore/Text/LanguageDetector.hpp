#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Text/LanguageRecognizing.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace voxlet {

// What language detection made of a text to be read aloud.
class VOXLET_CORE_EXPORT LanguageDetectionResult {
public:
    enum class Kind { detected, predominantlyEnglish, ambiguous };

    static LanguageDetectionResult detected(std::string code) { return {Kind::detected, std::move(code)}; }
    static LanguageDetectionResult predominantlyEnglish() { return {Kind::predominantlyEnglish, {}}; }
    static LanguageDetectionResult ambiguous() { return {Kind::ambiguous, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The BCP 47 code of a detected language; empty otherwise.
    const std::string& code() const noexcept { return code_; }

    friend bool operator==(const LanguageDetectionResult&, const LanguageDetectionResult&) = default;

private:
    LanguageDetectionResult(Kind kind, std::string code) : kind_(kind), code_(std::move(code)) {}
    Kind kind_;
    std::string code_;
};

// Leans towards English: source code, text whose English share is above
// 0.25, and undecided text never come out as another language.
namespace LanguageDetector {

// Trims the text; 3 characters (grapheme clusters) or fewer are ambiguous;
// text that looks like source code is English; otherwise the recogniser
// decides. Ill-formed UTF-8 is repaired (U+FFFD) before anything looks at it.
VOXLET_CORE_EXPORT LanguageDetectionResult detectLanguage(std::string_view text,
                                                          const LanguageRecognizing& recognizer = Cld2LanguageRecognizer::shared());
// False only when detectLanguage gives `detected`.
VOXLET_CORE_EXPORT bool isPredominantlyEnglish(std::string_view text,
                                               const LanguageRecognizing& recognizer = Cld2LanguageRecognizer::shared());
// The source-code test on a trimmed text: a symbol and a keyword, or three
// different keywords.
VOXLET_CORE_EXPORT bool looksLikeCode(std::string_view text);

} // namespace LanguageDetector

} // namespace voxlet
