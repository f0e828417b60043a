/*
 * Checks how free text becomes an FTS5 query that matches any of its words. The text is cut into
 * tokens, ASCII letters are lower-cased, repeats are dropped, and each token is quoted and joined
 * with OR, so query syntax typed by a user is treated as plain words. Text without a token gives
 * no pattern at all. Long texts are split into several parts, each with a bounded number of
 * tokens.
 */
#include "VoxletCore/Platform/FTS5Pattern.hpp"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

// Flattens the result to an optional string, so the table below can compare patterns and the lack
// of one in the same way.
std::optional<std::string> patternOf(std::string_view text) {
    auto pattern = FTS5Pattern::matchingAnyToken(text);
    if (!pattern) return std::nullopt;
    return pattern->rawPattern();
}

TEST(FTS5Pattern, QuotesEveryTokenAndJoinsWithOr) {
    struct Case {
        std::string text;
        std::optional<std::string> pattern;
    };
    // Lower-casing comes before repeats are dropped, so "again and Again" keeps one "again". It
    // touches ASCII letters alone, which is why "Ürün" keeps its capital.
    const Case cases[] = {
        {"Hello, World", R"("hello" OR "world")"},
        {"one", R"("one")"},
        {"  tabs\tand\nlines  ", R"("tabs" OR "and" OR "lines")"},
        // Operators lose their meaning: the tokenizer lower-cases ASCII and
        // every token is a quoted string.
        {"cats AND dogs", R"("cats" OR "and" OR "dogs")"},
        {"NOT this", R"("not" OR "this")"},
        {"NEAR(a b, 3)", R"("near" OR "a" OR "b" OR "3")"},
        {"rawText:secret", R"("rawtext" OR "secret")"},
        {"{rawText processedText}: x", R"("rawtext" OR "processedtext" OR "x")"},
        {"pre*", R"("pre")"},
        {"^start", R"("start")"},
        {"\"unbalanced", R"("unbalanced")"},
        {"((open", R"("open")"},
        {"a\"b", R"("a" OR "b")"},
        {"x'); DROP TABLE transcriptions; --", R"("x" OR "drop" OR "table" OR "transcriptions")"},
        {std::string("nul\0byte", 8), R"("nul" OR "byte")"},
        // Non-ASCII characters belong to tokens and are kept as written.
        {"Café Ürün", R"("café" OR "Ürün")"},
        {"again and Again", R"("again" OR "and")"},
        {"日本語テキスト", R"("日本語テキスト")"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {",.;:!?-_()[]{}\"'*^+", std::nullopt},
        {std::string("\0\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(patternOf(c.text), c.pattern) << c.text;
    }
}

TEST(FTS5Pattern, ADoubleQuoteInsideANonASCIITokenIsDoubled) {
    // U+201C is not a separator for the ascii tokenizer; a plain quote is.
    EXPECT_EQ(patternOf("\xE2\x80\x9Cquoted\xE2\x80\x9D"), "\"\xE2\x80\x9Cquoted\xE2\x80\x9D\"");
}

TEST(FTS5Pattern, AShortTextIsOnePart) {
    auto pattern = FTS5Pattern::matchingAnyToken("red green blue");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->parts(), std::vector<std::string>{pattern->rawPattern()});
}

TEST(FTS5Pattern, AMegabyteOfDistinctWordsIsCutIntoPartsThatKeepEveryToken) {
    std::string text;
    std::size_t words = 0;
    while (text.size() < (1 << 20)) text += "w" + std::to_string(words++) + ", ";
    auto pattern = FTS5Pattern::matchingAnyToken(text);
    ASSERT_TRUE(pattern);
    // Division rounded up: with 10 words and 4 per part, (10 + 3) / 4 gives 3 parts.
    std::size_t expectedParts = (words + FTS5Pattern::maximumTokensPerPart - 1) / FTS5Pattern::maximumTokensPerPart;
    ASSERT_EQ(pattern->parts().size(), expectedParts);
    EXPECT_EQ(pattern->parts().front().rfind(R"("w0" OR "w1" OR )", 0), 0u);
    std::string last = "\"w" + std::to_string(words - 1) + "\"";
    EXPECT_EQ(pattern->parts().back().substr(pattern->parts().back().size() - last.size()), last);
    std::size_t terms = 0;
    for (const auto& part : pattern->parts()) {
        // A part with n separators holds n + 1 tokens, so the count starts at 1. The generated
        // words never contain " OR " themselves.
        std::size_t inPart = 1;
        for (std::size_t at = part.find(" OR "); at != std::string::npos; at = part.find(" OR ", at + 1)) ++inPart;
        EXPECT_LE(inPart, FTS5Pattern::maximumTokensPerPart);
        terms += inPart;
    }
    // Together with the checks of the first and last token, the equal total shows that no word was
    // lost or repeated where the text was cut.
    EXPECT_EQ(terms, words);
}

} // namespace
} // namespace voxlet
