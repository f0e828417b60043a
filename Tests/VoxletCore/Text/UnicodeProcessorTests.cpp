/*
 * Checks the way from raw text to token ids: preprocessText cleans the text and wraps it in a
 * language tag, and UnicodeProcessor turns the tagged text into padded rows of ids with a mask.
 * The first test also holds normalizeTextForTTS to the same results. The second builds a small
 * indexer whose ids can be worked out by hand, then tries an empty text, an even batch, an uneven
 * batch and an empty batch.
 */
#include "VoxletCore/Text/UnicodeProcessor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxlet {
namespace {

TEST(UnicodeProcessorTests, PreprocessText) {
    struct Case {
        const char* text;
        const char* lang;
        const char* expected;
    };
    // The language code is trimmed and lower-cased, and the unknown "xx" falls back to English. A
    // period is added unless the text is empty or already ends in a closing mark, such as "!" or a
    // quote. Only one space before a mark is removed, so "Wait  !" keeps the other. Characters are
    // decomposed by compatibility: é becomes e and U+0301, and a fullwidth exclamation mark
    // becomes the ASCII one. U+1F650 lies just past the emoticons, which end at U+1F64F, and is
    // kept.
    const Case cases[] = {
        {"", "en", "<en></en>"},
        {"Hello world", "en", "<en>Hello world.</en>"},
        {"Hello", " EN", "<en>Hello.</en>"},
        {"Hello", "xx", "<en>Hello.</en>"},
        {"Hallo", "de\n", "<de>Hallo.</de>"},
        {"Wait !", "en", "<en>Wait!</en>"},
        {"Wait  !", "en", "<en>Wait !</en>"},
        {"see e.g., this", "en", "<en>see for example, this.</en>"},
        {"see i.e., this", "en", "<en>see that is, this.</en>"},
        {"meet @ noon", "en", "<en>meet at noon.</en>"},
        {"\xE3\x80\x8C\xE3\x81\xAF\xE3\x81\x84\xE3\x80\x8D", "ja", "<ja>\xE3\x80\x8C\xE3\x81\xAF\xE3\x81\x84\xE3\x80\x8D</ja>"},
        {"Done\xE2\x80\xA6", "en", "<en>Done...</en>"},
        {"caf\xC3\xA9", "fr", "<fr>cafe\xCC\x81.</fr>"},
        {"a\xE2\x80\x91" "b", "en", "<en>a\xE2\x80\x90" "b.</en>"},   // U+2011 becomes U+2010
        {"x\xC2\xB4", "en", "<en>x \xCC\x81.</en>"},                  // U+00B4 becomes space + U+0301
        {"a\xE2\x80\x94" "b", "en", "<en>a-b.</en>"},
        {"path/to_file", "en", "<en>path to file.</en>"},
        {"Yes\xEF\xBC\x81", "en", "<en>Yes!</en>"},
        {"hi \xF0\x9F\x98\x80 there", "en", "<en>hi there.</en>"},
        {"flag \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", "en", "<en>flag.</en>"},
        {"keep \xF0\x9F\x99\x90", "en", "<en>keep \xF0\x9F\x99\x90.</en>"},   // U+1F650
        {"\xE2\x80\x9Cquoted\xE2\x80\x9D", "en", "<en>\"quoted\"</en>"},
        {"\"\"\"twice\"\" it''s", "en", "<en>\"twice\" it's.</en>"},
        // The space before an apostrophe goes first, then the doubled apostrophe.
        {"\xE2\x80\x98" "a\xE2\x80\x99 `b`", "en", "<en>'a'b'</en>"},
        {"[x] | #y \xE2\x86\x92 z", "en", "<en>x y z.</en>"},
        {"\xC2\xA9 2024 a\\b", "en", "<en>2024 ab.</en>"},
        {"  many \n\t spaces  ", "en", "<en>many spaces.</en>"},
        {"bad \xFF", "en", "<en>bad \xEF\xBF\xBD.</en>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(preprocessText(c.text, c.lang), c.expected);
        EXPECT_EQ(normalizeTextForTTS(c.text, c.lang), c.expected);
    }
}

TEST(UnicodeProcessorTests, EncodesScalarsThroughTheIndexerWithPaddingAndMask) {
    // Token id = scalar value + 1000 for the ASCII range only.
    std::vector<std::int64_t> indexer(128);
    for (std::size_t v = 0; v < indexer.size(); ++v) indexer[v] = static_cast<std::int64_t>(v) + 1000;
    const UnicodeProcessor processor(indexer);

    const auto empty = processor.call({""}, {"en"});
    ASSERT_EQ(empty.textIds.size(), 1U);
    EXPECT_EQ(empty.textIds[0].size(), 9U);  // "<en></en>"

    const auto batch = processor.call({"ab", "\xC3\xA9"}, {"en", "en"});
    // "<en>ab.</en>" has 12 scalars; "<en>e\u0301.</en>" has 12 as well.
    ASSERT_EQ(batch.textIds.size(), 2U);
    ASSERT_EQ(batch.textIds[0].size(), 12U);
    // The tag "<en>" fills positions 0 to 3, so the text starts at 4; 'a' is 97 and gets the id
    // 1097.
    EXPECT_EQ(batch.textIds[0][4], 'a' + 1000);
    EXPECT_EQ(batch.textIds[1][4], 'e' + 1000);
    // A scalar without an entry gets -1, which keeps it distinct from the 0 used as padding.
    EXPECT_EQ(batch.textIds[1][5], -1);  // U+0301 lies outside the table

    // "<en>abcdefg.</en>" has 17 scalars, "<en>abcde.</en>" 15.
    const auto uneven = processor.call({"abcdefg", "abcde"}, {"en", "en"});
    ASSERT_EQ(uneven.textIds[0].size(), 17U);
    ASSERT_EQ(uneven.textIds[1].size(), 17U);
    // Rows are padded to the longest of the batch: the 15 scalars fill positions 0 to 14, the last
    // being the '>' of the closing tag, and 15 and 16 are padding.
    EXPECT_EQ(uneven.textIds[1][14], '>' + 1000);
    EXPECT_EQ(uneven.textIds[1][15], 0);
    EXPECT_EQ(uneven.textIds[1][16], 0);
    ASSERT_EQ(uneven.textMask.size(), 2U);
    // The mask has a middle dimension of size one: text, 1, position.
    ASSERT_EQ(uneven.textMask[1].size(), 1U);
    std::vector<float> expectedMask(17, 1.0F);
    expectedMask[15] = expectedMask[16] = 0.0F;
    EXPECT_EQ(uneven.textMask[1][0], expectedMask);
    EXPECT_EQ(uneven.textMask[0][0], std::vector<float>(17, 1.0F));

    // An empty batch has no longest row to pad to and gives empty results.
    const auto none = processor.call({}, {});
    EXPECT_TRUE(none.textIds.empty());
    EXPECT_TRUE(none.textMask.empty());

    // A missing language code counts as English rather than failing.
    const auto missing = processor.call({"a"}, {});
    // "<en>a.</en>" has 4 + 2 + 5 = 11 scalars.
    EXPECT_EQ(missing.textIds[0].size(), 11U);
}

} // namespace
} // namespace voxlet
