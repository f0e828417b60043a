#include "VoxletCore/Synthesis/SpeakLanguageDecision.hpp"

#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"


namespace voxlet::TTSLanguagePolicy {

SpeakLanguageDecision resolveSpeakLanguage(const LanguageDetectionResult& detection, std::string_view preference) {
    switch (detection.kind()) {
    case LanguageDetectionResult::Kind::detected:
        if (auto code = ttsCode(detection.code())) return SpeakLanguageDecision::allow(std::move(*code));
        return SpeakLanguageDecision::unsupported(displayName(detection.code()));
    case LanguageDetectionResult::Kind::predominantlyEnglish: return SpeakLanguageDecision::allow("en");
    case LanguageDetectionResult::Kind::ambiguous: break;
    }
    // normalized() is exactly "the cleaned preference when spoken, else English".
    return SpeakLanguageDecision::allow(normalized(preference));
}

} // namespace voxlet::TTSLanguagePolicy
