/*
 * Pins how language codes and tags are cleaned up, checked, named and listed for speech. Most
 * tests run a table of inputs through one function and print the input on failure. The functions
 * differ in how forgiving they are: normalized trims, lower-cases and falls back to English,
 * isValid changes nothing, and ttsCode cuts a spoken tag down to its language. Names outside the
 * table come from ICU's default locale, which the tests that depend on it set for a limited scope.
 */
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <optional>

#include <set>
#include <utility>

namespace TTSLanguagePolicy = voxlet::TTSLanguagePolicy;

TEST(TTSLanguagePolicy, codesAreDistinctWithEnglishFirstAndLanguageAgnosticLast) {
    const auto& codes = TTSLanguagePolicy::availableCodes();
    ASSERT_EQ(codes.size(), 32u);
    // A set drops duplicates, so equal sizes mean that no code occurs twice.
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), codes.size());
    EXPECT_EQ(codes.front(), "en");
    EXPECT_EQ(codes.back(), "na");
}

// Trimming covers Unicode spaces as well as ASCII ones, but inner spaces are kept, so "e n"
// matches nothing and gives "en". A region is not cut off either: "pt-BR" becomes "en" here, while
// ttsCode makes "pt" of it.
TEST(TTSLanguagePolicy, normalizedTrimsAndLowerCasesAndFallsBackToEnglish) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {" JA ", "ja"},
        {" KO\n", "ko"},
        {"\tfr\r\n", "fr"},
        {"\u00A0de\u2028", "de"},  // no-break space, line separator
        {"\u212Ao", "ko"},         // the Kelvin sign lower-cases to k
        {"NA", "na"},
        {"vi", "vi"},
        {"pt-BR", "en"},
        {"zh", "en"},
        {"e n", "en"},
        {"", "en"},
        {"   ", "en"},
        {"\xff\xfe", "en"},        // not UTF-8
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(TTSLanguagePolicy::normalized(input), expected) << input;
    }
    // A listed code must come back unchanged, so normalizing twice does no harm.
    for (const auto& code : TTSLanguagePolicy::availableCodes()) {
        EXPECT_EQ(TTSLanguagePolicy::normalized(code), code);
    }
}

// The code is normalized before the limit is chosen, hence 120 for " JA\n". The match is on the
// whole code: "kor" only begins like Korean and gets 300.
TEST(TTSLanguagePolicy, maxChunkLengthIsSmallForKoreanAndJapaneseOnly) {
    const std::pair<const char*, int> cases[] = {
        {"ko", 120}, {" JA\n", 120}, {"en", 300}, {"de", 300}, {"zh", 300}, {"", 300}, {"kor", 300},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(TTSLanguagePolicy::maxChunkLength(code), expected) << code;
    }
}

namespace {

// The current locale decides the names of languages outside the table.
class ScopedDefaultLocale {
public:
    // The old locale is saved in the initializer list, before the body replaces it. ICU's default
    // belongs to the whole process, so without the restore later tests would see this one.
    explicit ScopedDefaultLocale(const char* name) : previous_(icu::Locale::getDefault()) {
        // ICU functions do nothing when handed a status that already holds an error, so it must
        // start as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~ScopedDefaultLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previous_, status);
    }

private:
    icu::Locale previous_;
};

} // namespace

TEST(TTSLanguagePolicy, isValidTakesTheCodeExactlyAsGiven) {
    EXPECT_TRUE(TTSLanguagePolicy::isValid("en"));
    EXPECT_TRUE(TTSLanguagePolicy::isValid("na"));
    EXPECT_FALSE(TTSLanguagePolicy::isValid("EN"));
    EXPECT_FALSE(TTSLanguagePolicy::isValid(" en"));
    EXPECT_FALSE(TTSLanguagePolicy::isValid(""));
    EXPECT_FALSE(TTSLanguagePolicy::isValid("zh"));
}

// Splits at hyphens and takes the first non-empty part: "-ko-KR" gives "ko" and "--" gives
// nothing. An underscore does not split, so "en_US" stays one unknown word. "na" is a listed code
// but gives nothing here, since in a spoken tag it would mean a real language.
TEST(TTSLanguagePolicy, ttsCodeTakesTheLanguageOfASpokenTag) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"pt-BR", "pt"}, {"zh-Hans", std::nullopt}, {"na", std::nullopt}, {"NA-x", std::nullopt},
        {"en_US", std::nullopt}, {" FR \n", "fr"}, {"", std::nullopt}, {"  ", std::nullopt},
        {"de-AT", "de"}, {"-ko-KR", "ko"}, {"--", std::nullopt}, {"sr-Latn-RS", std::nullopt},
        {"ja--JP", "ja"}, {"EN-gb", "en"},
    };
    for (const auto& [tag, expected] : cases) {
        EXPECT_EQ(TTSLanguagePolicy::ttsCode(tag), expected) << tag;
    }
}

// "na" is named Nauru by the locale, not by its table entry "Language-agnostic". When the locale
// has no name either, the trimmed input comes back with its case and suffix kept, as in "qaa-Q".
// The 300 letters check that an overlong code also comes back whole.
TEST(TTSLanguagePolicy, displayNameUsesTheTableThenTheLocale) {
    ScopedDefaultLocale english("en_US");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ja-JP", "Japanese"}, {" de ", "German"}, {"NA", "Nauru"}, {"na", "Nauru"}, {"zh-Hans", "Chinese"},
        {"zh", "Chinese"}, {"xx", "xx"}, {" qaa-Q ", "qaa-Q"}, {"", ""}, {"-sw-", "Swahili"},
        {std::string(300, 'a'), std::string(300, 'a')},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(TTSLanguagePolicy::displayName(input), expected) << input;
    }
    // Destroyed before the English scope, so the locales unwind in the right order. Under German
    // the locale's name changes to "Chinesisch", while the table's "French" stays English.
    ScopedDefaultLocale german("de_DE");
    EXPECT_EQ(TTSLanguagePolicy::displayName("zh-Hans"), "Chinesisch");
    EXPECT_EQ(TTSLanguagePolicy::displayName("fr-CA"), "French");
}

// A code that is not listed gets the English phrase by way of normalization, and "na" shares that
// phrase.
TEST(TTSLanguagePolicy, previewPhrasesFollowTheNormalisedCode) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"en", "Hello, this is a sample of my voice."},
        {"NA", "Hello, this is a sample of my voice."},
        {"zh", "Hello, this is a sample of my voice."},
        {" de ", "Hallo, das ist eine Probe meiner Stimme."},
        {"ko", "안녕하세요. 제 목소리 샘플입니다."},
        {"vi", "Xin chào, đây là mẫu giọng nói của tôi."},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(TTSLanguagePolicy::previewPhrase(code), expected) << code;
    }
    const auto& names = TTSLanguagePolicy::displayNames();
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names.at("na"), "Language-agnostic");
    EXPECT_EQ(names.at("sl"), "Slovenian");
}

TEST(TTSLanguagePolicy, pickerListsEnglishFirstTheRestByNameAndLanguageAgnosticLast) {
    const std::vector<std::string> expected{
        "English", "Arabic", "Bulgarian", "Croatian", "Czech", "Danish", "Dutch", "Estonian", "Finnish",
        "French", "German", "Greek", "Hindi", "Hungarian", "Indonesian", "Italian", "Japanese", "Korean",
        "Latvian", "Lithuanian", "Polish", "Portuguese", "Romanian", "Russian", "Slovak", "Slovenian",
        "Spanish", "Swedish", "Turkish", "Ukrainian", "Vietnamese", "Language-agnostic",
    };
    // German and Swedish have sorting rules of their own, yet the order must not change with the
    // locale.
    for (const char* locale : {"en_US", "de_DE", "sv_SE"}) {
        ScopedDefaultLocale scoped(locale);
        const auto picker = TTSLanguagePolicy::sortedForPicker();
        std::vector<std::string> names;
        for (const auto& entry : picker) {
            names.push_back(entry.name);
            // Checks that code and name stay paired after sorting; the list of names alone would
            // not show a mix-up.
            EXPECT_EQ(TTSLanguagePolicy::displayNames().at(entry.code), entry.name);
        }
        EXPECT_EQ(names, expected) << locale;
        EXPECT_EQ(picker.front().code, "en");
        EXPECT_EQ(picker.back().code, "na");
    }
}
