/*
 * Checks how transcription languages are ordered for a picker, which code is used when the current
 * one is not offered, and how a code becomes an English name. The functions are called directly
 * with literal lists, so no engine or settings are involved.
 */
#include "VoxletCore/Recognition/TranscriptionLanguagePolicy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using L = TranscriptionLanguage;

TEST(TranscriptionLanguagePolicy, autoThenEnglishThenTheRestByName) {
    EXPECT_THAT(TranscriptionLanguagePolicy::sortedForPicker(
                    {{"de", "German"}, {"en", "English"}, {"auto", "Auto-Detect"}, {"af", "Afrikaans"}}),
                ElementsAre(L{"auto", "Auto-Detect"}, L{"en", "English"}, L{"af", "Afrikaans"}, L{"de", "German"}));
}

// Duplicates are dropped only for "auto" and "en", where the last entry wins. Other entries all
// stay, and equal names keep their input order: "xx" comes before "yy", both named "Same".
TEST(TranscriptionLanguagePolicy, laterAutoAndEnglishEntriesWinAndOthersAllStay) {
    EXPECT_THAT(TranscriptionLanguagePolicy::sortedForPicker({{"auto", "first"},
                                                              {"xx", "Same"},
                                                              {"en", "E1"},
                                                              {"auto", "second"},
                                                              {"yy", "Same"},
                                                              {"en", "E2"}}),
                ElementsAre(L{"auto", "second"}, L{"en", "E2"}, L{"xx", "Same"}, L{"yy", "Same"}));
    EXPECT_TRUE(TranscriptionLanguagePolicy::sortedForPicker({}).empty());
}

// Entries "c" and "d" both start with U+00C9 once composed, so the next differing letters decide
// and "Éwa" precedes "Éwe". Compared uncomposed, "c" would start with a plain E and land before
// "Zulu".
TEST(TranscriptionLanguagePolicy, namesSortByCodePointOfTheirCanonicalForm) {
    // Upper case before lower case; "E" + combining acute is "É" (U+00C9)
    // after NFC, which sorts after every ASCII letter.
    EXPECT_THAT(TranscriptionLanguagePolicy::sortedForPicker(
                    {{"a", "zulu"}, {"b", "Zulu"}, {"c", "E\u0301we"}, {"d", "\u00C9wa"}, {"e", "Ewe"}}),
                ElementsAre(L{"e", "Ewe"}, L{"b", "Zulu"}, L{"a", "zulu"}, L{"d", "\u00C9wa"}, L{"c", "E\u0301we"}));
}

TEST(TranscriptionLanguagePolicy, resolvedCodeKeepsOfferedCodesElseFallsBack) {
    struct Case {
        std::string current;
        std::vector<std::string> available;
        std::string expected;
    };
    // The current code wins when offered. Otherwise "en" or "auto" is preferred to the first
    // entry, as in {"de", "auto"} giving "auto"; with neither, the first entry is taken. An empty
    // list leaves the current code as it is.
    const Case cases[] = {
        {"fr", {"auto", "en", "fr"}, "fr"}, {"fr", {"de", "en"}, "en"}, {"fr", {"de", "it"}, "de"},
        {"fr", {}, "fr"},                   {"xx", {"de", "auto"}, "auto"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptionLanguagePolicy::resolvedCode(c.current, c.available), c.expected) << c.current;
    }
}

TEST(EnglishLanguageName, namesFromICUElseTheCodeCapitalised) {
    EXPECT_EQ(englishLanguageName("de"), "German");
    EXPECT_EQ(englishLanguageName("yue"), "Cantonese");
    // Codes without a name come back with a capital first letter, so the result is still something
    // to display.
    EXPECT_EQ(englishLanguageName("qq"), "Qq");
    EXPECT_EQ(englishLanguageName("zz"), "Zz");
}

} // namespace
} // namespace voxlet
