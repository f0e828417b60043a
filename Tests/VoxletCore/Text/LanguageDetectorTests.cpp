#include "VoxletCore/Text/LanguageDetector.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

using Result = LanguageDetectionResult;

// A recogniser that answers from a script and records what it was shown.
class ScriptedRecognizer final : public LanguageRecognizing {
public:
    LanguageRecognition answer;
    mutable std::vector<std::string> seen;

    LanguageRecognition recognize(std::string_view text, int maximumHypotheses) const override {
        seen.emplace_back(text);
        EXPECT_EQ(maximumHypotheses, 3);
        return answer;
    }
};

TEST(LanguageDetector, shortOrBlankTextIsAmbiguousWithoutAskingTheRecogniser) {
    ScriptedRecognizer recognizer;
    recognizer.answer = {"fr", {}};
    EXPECT_EQ(LanguageDetector::detectLanguage(" \n\t \n", recognizer), Result::ambiguous());
    EXPECT_EQ(LanguageDetector::detectLanguage("  hé!\n", recognizer), Result::ambiguous());
    // Three user-perceived characters, though many more scalars and bytes.
    EXPECT_EQ(LanguageDetector::detectLanguage("e\u0301\u0301a\u0308\U0001F468\u200D\U0001F469", recognizer),
              Result::ambiguous());
    EXPECT_TRUE(recognizer.seen.empty());
    EXPECT_TRUE(LanguageDetector::isPredominantlyEnglish("abc", recognizer));
    EXPECT_EQ(LanguageDetector::detectLanguage("abcd", recognizer), Result::detected("fr"));
}

TEST(LanguageDetector, sourceCodeIsEnglishWithoutAskingTheRecogniser) {
    struct Case {
        const char* text;
        bool code;
    };
    const Case cases[] = {
        {"let total = a == b", true},                              // a keyword and a symbol
        {"Si tu viens if tu veux else rien", false},               // two keywords, no symbol
        {"def f(): return x if y else z", true},                   // three keywords
        {"(a + b) == c != d -> e :: f { }", false},                // symbols, no keyword
        {"Let me know", false},                                    // keywords are case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageDetector::looksLikeCode(c.text), c.code) << c.text;

    ScriptedRecognizer recognizer;
    recognizer.answer = {"de", {}};
    EXPECT_EQ(LanguageDetector::detectLanguage("let total = a == b", recognizer), Result::predominantlyEnglish());
    EXPECT_TRUE(recognizer.seen.empty());
    EXPECT_EQ(LanguageDetector::detectLanguage("Si tu viens if tu veux else rien", recognizer), Result::detected("de"));
    EXPECT_EQ(recognizer.seen.size(), 1u);
}

TEST(LanguageDetector, theRecognisersAnswerLeansTowardsEnglish) {
    struct Case {
        LanguageRecognition answer;
        Result expected;
    };
    const Case cases[] = {
        {{std::nullopt, {}}, Result::ambiguous()},
        {{"und", {}}, Result::ambiguous()},
        {{"en", {{"en", 0.9}}}, Result::predominantlyEnglish()},
        {{"de", {{"de", 0.75}, {"en", 0.25}}}, Result::detected("de")},
        {{"de", {{"de", 0.74}, {"en", 0.26}}}, Result::predominantlyEnglish()},
        {{"fr", {{"fr", 0.6}, {"de", 0.4}}}, Result::detected("fr")},
    };
    for (const auto& c : cases) {
        ScriptedRecognizer recognizer;
        recognizer.answer = c.answer;
        EXPECT_EQ(LanguageDetector::detectLanguage("Some text to read aloud", recognizer), c.expected)
            << c.answer.dominantLanguage.value_or("none");
        EXPECT_EQ(LanguageDetector::isPredominantlyEnglish("Some text to read aloud", recognizer),
                  c.expected.kind() != LanguageDetectionResult::Kind::detected);
    }
}

TEST(LanguageDetector, theRecogniserSeesTrimmedWellFormedText) {
    ScriptedRecognizer recognizer;
    recognizer.answer = {"fr", {}};
    LanguageDetector::detectLanguage("\n  bonjour \xFF\xFE le monde \u2028", recognizer);
    ASSERT_EQ(recognizer.seen.size(), 1u);
    EXPECT_EQ(recognizer.seen[0], "bonjour \uFFFD\uFFFD le monde");
}

struct Sample {
    const char* text;
    Result expected;
};

class Cld2Detection : public ::testing::TestWithParam<Sample> {};

TEST_P(Cld2Detection, realTextThroughCLD2) {
    EXPECT_EQ(LanguageDetector::detectLanguage(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, Cld2Detection,
    ::testing::Values(
        Sample{"Le petit chat est assis sur le tapis et regarde la pluie tomber doucement dans le jardin.",
               Result::detected("fr")},
        Sample{"Der kleine Hund schläft jeden Nachmittag unter dem alten Baum neben dem Haus.", Result::detected("de")},
        Sample{"The quick brown fox jumps over the lazy dog while the farmer watches from the porch.",
               Result::predominantlyEnglish()},
        // CLD2's legacy code for Hebrew comes out in its BCP 47 form.
        Sample{"הילד הקטן הולך לבית הספר בכל בוקר עם התיק הכחול שלו ומחכה לחברים שלו.", Result::detected("he")},
        Sample{"\xFF\xFE\xFD\xFC", Result::ambiguous()}));

TEST(Cld2LanguageRecognizer, legacyAndUnknownCodesAreMappedToBCP47) {
    EXPECT_EQ(Cld2LanguageRecognizer::bcp47Code("iw"), "he");
    EXPECT_EQ(Cld2LanguageRecognizer::bcp47Code("in"), "id");
    EXPECT_EQ(Cld2LanguageRecognizer::bcp47Code("ji"), "yi");
    EXPECT_EQ(Cld2LanguageRecognizer::bcp47Code("jw"), "jv");
    EXPECT_EQ(Cld2LanguageRecognizer::bcp47Code("un"), "und");
    EXPECT_EQ(Cld2LanguageRecognizer::bcp47Code("zh-Hant"), "zh-Hant");
    const auto recognition = Cld2LanguageRecognizer::shared().recognize(
        "Der kleine Hund schläft jeden Nachmittag unter dem alten Baum neben dem Haus.", 3);
    ASSERT_FALSE(recognition.hypotheses.empty());
    EXPECT_EQ(recognition.hypotheses[0].code, "de");
    EXPECT_GT(recognition.hypotheses[0].probability, 0.5);
    EXPECT_LE(recognition.hypotheses[0].probability, 1.0);
}

} // namespace
} // namespace voxlet
