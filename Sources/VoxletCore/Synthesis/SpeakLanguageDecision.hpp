#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Text/LanguageDetector.hpp"

#include <string>
#include <string_view>

namespace voxlet::TTSLanguagePolicy {

// Whether a text is read, in which speech language, or why not.
class VOXLET_CORE_EXPORT SpeakLanguageDecision {
public:
    enum class Kind { allow, unsupported };

    static SpeakLanguageDecision allow(std::string code) { return {Kind::allow, std::move(code)}; }
    static SpeakLanguageDecision unsupported(std::string displayName) { return {Kind::unsupported, std::move(displayName)}; }

    Kind kind() const noexcept { return kind_; }
    // The speech code to read in (allow) or the detected language's name (unsupported).
    const std::string& value() const noexcept { return value_; }

    friend bool operator==(const SpeakLanguageDecision&, const SpeakLanguageDecision&) = default;

private:
    SpeakLanguageDecision(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

// A detected language is read when it is spoken, else refused with its
// name; English text is read in English; undecided text in the preferred
// language when that is spoken (including "na"), else in English.
VOXLET_CORE_EXPORT SpeakLanguageDecision resolveSpeakLanguage(const LanguageDetectionResult& detection,
                                                              std::string_view preference);

} // namespace voxlet::TTSLanguagePolicy
