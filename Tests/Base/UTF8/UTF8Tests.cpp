#include "Base/UTF8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u32string scalars;
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, DecodesWithReplacementPerMaximalSubpart) {
    EXPECT_EQ(decodeUTF8(GetParam().bytes), GetParam().scalars);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8DecodeTest,
    ::testing::Values(
        DecodeCase{"ascii", "ab\n", U"ab\n"},
        DecodeCase{"twoThreeFourBytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"\u00E9\u4E2D\U0001F600"},
        DecodeCase{"strayContinuation", "a\x80" "b", U"a\uFFFDb"},
        DecodeCase{"truncatedAtEnd", "a\xE4\xB8", U"a\uFFFD"},
        DecodeCase{"truncatedThenAscii", "\xE4\xB8z", U"\uFFFDz"},
        DecodeCase{"overlongTwoByte", "\xC0\xAF", U"\uFFFD\uFFFD"},
        DecodeCase{"overlongThreeByte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"aboveMaximum", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"invalidLeadByte", "\xFF" "x", U"\uFFFDx"},
        DecodeCase{"embeddedNul", std::string("a\0b", 3), std::u32string(U"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8EncodeTest, RoundTripsScalarsAndReplacesNonScalars) {
    const std::u32string text = U"x\u00E9\u4E2D\U0010FFFF";
    EXPECT_EQ(decodeUTF8(encodeUTF8(text)), text);
    EXPECT_EQ(encodeUTF8(std::u32string(1, char32_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(encodeUTF8(std::u32string(1, char32_t(0x110000))), "\xEF\xBF\xBD");
}

TEST(UTF8ValidationTests, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"\xc3", false},             // cut short
        {"\xc0\xaf", false},         // overlong
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xff", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(UTF8StepTests, StepsOverOneScalarOrOneMaximalIllFormedSubpart) {
    struct Case {
        std::string bytes;
        std::size_t offset;
        bool valid;
        char32_t scalar;
        std::size_t length;
    };
    const Case cases[] = {
        {"a", 0, true, U'a', 1},
        {"x\xC3\xA9", 1, true, 0xE9, 2},
        {"\xF0\x9F\x98\x80", 0, true, 0x1F600, 4},
        {"\xE4\xB8z", 0, false, 0, 2},        // the break is read again as 'z'
        {"\xF0\x9F\x98", 0, false, 0, 3},    // cut short at the end
        {"\x80\x80", 0, false, 0, 1},         // a stray continuation byte alone
        {"\xED\xA0\x80", 0, false, 0, 1},    // a surrogate's lead stops at once
    };
    for (const auto& c : cases) {
        const UTF8Step step = decodeUTF8At(c.bytes, c.offset);
        EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
        if (c.valid) {
            EXPECT_EQ(step.scalar, c.scalar) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(UTF8RepairTests, ReplacesEachIllFormedSubpartAndKeepsTheRest) {
    EXPECT_EQ(replacingInvalidUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(replacingInvalidUTF8("a\xE4\xB8z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
    EXPECT_EQ(replacingInvalidUTF8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    std::string out = "kept:";
    appendRepairedUTF8(out, "\xED\xA0\x80!");
    EXPECT_EQ(out, "kept:\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!");
    // Repair and decoding agree on every byte string: repaired text decodes
    // to the same scalars as the raw bytes.
    const std::string hostile = "\xF4\x90\x80\x80\xE0\x80\xAF\xC3";
    EXPECT_EQ(decodeUTF8(replacingInvalidUTF8(hostile)), decodeUTF8(hostile));
    EXPECT_TRUE(isValidUTF8(replacingInvalidUTF8(hostile)));
}

TEST(UTF8RepairTests, OnlyWellFormedTextSurvivesUtf8OrEmpty) {
    EXPECT_EQ(utf8OrEmpty("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
    EXPECT_EQ(utf8OrEmpty("bad \xC3"), "");
}

} // namespace
} // namespace voxlet
