#include <gtest/gtest.h>

#include <cstdio> // cld2's headers use it without including it
#include <cld2/public/compact_lang_det.h>

#include <string>

struct Sample {
    const char* text;
    const char* code;
};

class Cld2Detection : public ::testing::TestWithParam<Sample> {};

TEST_P(Cld2Detection, identifiesTheLanguageReliably) {
    const std::string text = GetParam().text;
    bool reliable = false;
    const auto language = CLD2::DetectLanguage(text.data(), static_cast<int>(text.size()), true, &reliable);
    EXPECT_STREQ(CLD2::LanguageCode(language), GetParam().code);
    EXPECT_TRUE(reliable);
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, Cld2Detection,
    ::testing::Values(
        Sample{"Le petit chat est assis sur le tapis et regarde la pluie tomber doucement dans le jardin.", "fr"},
        Sample{"Der kleine Hund schläft jeden Nachmittag unter dem alten Baum neben dem Haus.", "de"},
        Sample{"The quick brown fox jumps over the lazy dog while the farmer watches from the porch.", "en"}));
