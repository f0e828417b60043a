#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace TTSLanguagePolicy = voxlet::TTSLanguagePolicy;

TEST(TTSLanguagePolicy, codesAreDistinctWithEnglishFirstAndLanguageAgnosticLast) {
    const auto& codes = TTSLanguagePolicy::availableCodes();
    ASSERT_EQ(codes.size(), 32u);
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), codes.size());
    EXPECT_EQ(codes.front(), "en");
    EXPECT_EQ(codes.back(), "na");
}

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
    for (const auto& code : TTSLanguagePolicy::availableCodes()) {
        EXPECT_EQ(TTSLanguagePolicy::normalized(code), code);
    }
}

TEST(TTSLanguagePolicy, maxChunkLengthIsSmallForKoreanAndJapaneseOnly) {
    const std::pair<const char*, int> cases[] = {
        {"ko", 120}, {" JA\n", 120}, {"en", 300}, {"de", 300}, {"zh", 300}, {"", 300}, {"kor", 300},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(TTSLanguagePolicy::maxChunkLength(code), expected) << code;
    }
}
