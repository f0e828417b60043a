#include "VoxletCore/Synthesis/SpeakLanguageDecision.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <vector>

namespace voxlet {
namespace {

using TTSLanguagePolicy::SpeakLanguageDecision;

TEST(SpeakLanguageDecision, DetectionAndPreferenceDecideTheReadingLanguage) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale previous = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    struct Case {
        LanguageDetectionResult detection;
        const char* preference;
        SpeakLanguageDecision decision;
    };
    const std::vector<Case> cases{
        {LanguageDetectionResult::detected("zh-Hans"), "en", SpeakLanguageDecision::unsupported("Chinese")},
        {LanguageDetectionResult::detected("de-AT"), "fr", SpeakLanguageDecision::allow("de")},
        {LanguageDetectionResult::detected("na"), "na", SpeakLanguageDecision::unsupported("Nauru")},
        {LanguageDetectionResult::detected("xx-YY"), "en", SpeakLanguageDecision::unsupported("xx-YY")},
        {LanguageDetectionResult::ambiguous(), "na", SpeakLanguageDecision::allow("na")},
        {LanguageDetectionResult::ambiguous(), " KO\n", SpeakLanguageDecision::allow("ko")},
        {LanguageDetectionResult::ambiguous(), "zh", SpeakLanguageDecision::allow("en")},
        {LanguageDetectionResult::predominantlyEnglish(), "ja", SpeakLanguageDecision::allow("en")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TTSLanguagePolicy::resolveSpeakLanguage(c.detection, c.preference), c.decision)
            << c.detection.code() << " / " << c.preference << " -> " << c.decision.value();
    }
    EXPECT_FALSE(SpeakLanguageDecision::allow("de") == SpeakLanguageDecision::unsupported("de"));
    icu::Locale::setDefault(previous, status);
}

} // namespace
} // namespace voxlet
