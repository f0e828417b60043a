#include "OrgCore/OrgUtf8.hpp"
#include "OrgCore/ScalarSlice.hpp"

#include <gtest/gtest.h>

namespace voxlet::org {
namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u32string scalars;
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, DecodesWithReplacementPerMaximalSubpart) {
    EXPECT_EQ(decodeUtf8(GetParam().bytes), GetParam().scalars);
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
    EXPECT_EQ(decodeUtf8(encodeUtf8(text)), text);
    EXPECT_EQ(encodeUtf8(std::u32string(1, char32_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(encodeUtf8(std::u32string(1, char32_t(0x110000))), "\xEF\xBF\xBD");
}

TEST(ScalarSliceTest, IndexesIntoTheSharedBufferFromItsBase) {
    const std::u32string text = U"0123456789abcdef";
    const ScalarSlice slice(&text, 10, 3);
    ASSERT_EQ(slice.count(), 3u);
    EXPECT_EQ(slice[0], U'a');
    EXPECT_EQ(slice[1], U'b');
    EXPECT_EQ(slice[2], U'c');
    EXPECT_EQ(slice.at(3), U'\0');
    EXPECT_EQ(slice.begin(), text.data() + 10) << "a slice is a window, not a copy";

    const auto view = slice(1, 3);
    EXPECT_EQ(view.startIndex(), 1u);
    EXPECT_EQ(view.endIndex(), 3u);
    EXPECT_EQ(view[1], U'b');
    EXPECT_EQ(view[2], U'c');
    const ScalarSlice rebased = view.rebased();
    EXPECT_EQ(rebased.base(), 11u);
    EXPECT_EQ(stringFromScalars(rebased), "bc");
}

} // namespace
} // namespace voxlet::org
