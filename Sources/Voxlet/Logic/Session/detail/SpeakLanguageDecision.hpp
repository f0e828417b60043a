#pragma once

#include "VoxletCore/Text/LanguageDetector.hpp"

#include <string>
#include <string_view>

namespace voxlet::app::detail {

// Which language a detected text is read in, or why it is not read: the
// synthesiser's own rule over its supported codes. Kept here until the
// speech-language policy of the core offers it.
struct SpeakLanguageDecision {
    enum class Kind { allow, unsupported };
    Kind kind;
    std::string value; // the code to speak (allow) or the language's display name (unsupported)

    static SpeakLanguageDecision allow(std::string code) { return {Kind::allow, std::move(code)}; }
    static SpeakLanguageDecision unsupported(std::string displayName) {
        return {Kind::unsupported, std::move(displayName)};
    }
    friend bool operator==(const SpeakLanguageDecision&, const SpeakLanguageDecision&) = default;
};

// A detected tag's supported code (trimmed, lower-cased, the part before the
// first "-"); empty for none, and for "na", which detection never picks.
std::string ttsCodeFromDetectedBCP47(std::string_view tag);

// The policy's name of a code or tag; else the locale's name of its language.
std::string speakLanguageDisplayName(std::string_view codeOrTag);

SpeakLanguageDecision resolveSpeakLanguage(const LanguageDetectionResult& detection, std::string_view preference);

} // namespace voxlet::app::detail
