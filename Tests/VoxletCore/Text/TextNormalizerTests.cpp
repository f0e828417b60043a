/*
 * Pins down what text loses before it is read aloud: ornamental lines, repeated punctuation and
 * surplus whitespace. Three tests run lists of inputs through the stripping, classifying and
 * collapsing functions, and the last one repeats stripping and collapsing on runs of 200000
 * characters. Inputs beyond ASCII are spelled as UTF-8 bytes, so the expectations do not depend on
 * the encoding the compiler assumes.
 */
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

TEST(TextNormalizerDecorativeTests, StripDecorativeText) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A decorative line goes together with its line break, whereas a line of blanks stays as an
    // empty one. Runs of punctuation shrink to one mark, except that three dots survive:
    // "Wait...." becomes "Wait...". Underscores turn into a space only between word characters, so
    // "_private" keeps its own. Some literals are split before a letter such as b, which would
    // otherwise be read as one more hex digit of the escape.
    const Case cases[] = {
        {"a\n=====\nb", "a\nb"},
        {"a\n---\nb", "a\nb"},
        {"a\n* * *\nb", "a\nb"},
        {"a\n\xE2\x80\xA2 \xE2\x80\xA2 \xE2\x80\xA2\nb", "a\nb"},  // • • •
        {"a\n\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\nb", "a\nb"},    // ★★★
        {"a\n...\nb", "a\nb"},
        {"a\n\xE2\x80\xA6\nb", "a\nb"},                            // …
        {"\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90\ntext", "text"},  // ┌───┐
        {"\xE2\x94\x82 cell \xE2\x94\x82", "cell"},                 // │ cell │
        {"- item", "- item"},
        {"1.", "1."},
        {"snake_case_name", "snake case name"},
        {"__init__", "__init__"},
        {"_private", "_private"},
        {"a__b", "a b"},
        {"x_\xC3\xA9", "x \xC3\xA9"},
        {"Wait....", "Wait..."},
        {"Wait...", "Wait..."},
        {"Hmm,,,", "Hmm,"},
        {"a -- b", "a - b"},
        {"a\xE2\x80\x94\xE2\x80\x94" "b", "a\xE2\x80\x94" "b"},  // a——b
        {"x++", "x+"},
        {"a ;; b :: c ~~ d == e ## f || g", "a ; b : c ~ d = e # f | g"},
        {"  spaced \t\t out  ", "spaced out"},
        {"even spaces stay, uneven  ones\tgo", "even spaces stay, uneven ones go"},
        {"a b c  d e", "a b c d e"},
        {" lead and trail\t", "lead and trail"},
        {"a ..... b -- c", "a ... b - c"},
        {"one\n \t \ntwo", "one\n\ntwo"},
        {"one\n\ntwo", "one\n\ntwo"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::stripDecorativeText(c.text), c.expected);
    }
}

TEST(TextNormalizerDecorativeTests, DecorativeLinesAndBullets) {
    // Different ornaments may be mixed, with blanks between them.
    for (const char* line : {"=====", "---", "* * *", " \t-=-=- ", "\xC2\xB7\xE2\x80\xA3", "\xE2\xAC\x9B", "/ \\ | :"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(TextNormalizer::isDecorativeSpeechLine(line));
    }
    // Blank lines do not count, which lets paragraph breaks survive. The last entry is a hyphen
    // carrying a combining accent, U+0301, and so no plain hyphen.
    for (const char* line : {"", " \t ", "- item", "1.", "a", "-\xCC\x81"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(TextNormalizer::isDecorativeSpeechLine(line));
    }
    for (const char* bullet : {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA", "\xE2\x80\xA3", "\xC2\xB7"}) {
        SCOPED_TRACE(bullet);
        EXPECT_TRUE(TextNormalizer::isUnicodeBullet(bullet));
    }
    // The argument has to be exactly one bullet: two in a row, an empty string and an invalid byte
    // are all refused.
    for (const char* other : {"*", "-", "\xE2\x98\x85", "\xE2\x80\xA2\xE2\x80\xA2", "", "\xFF"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(TextNormalizer::isUnicodeBullet(other));
    }
}

TEST(TextNormalizerDecorativeTests, CollapseSpeechWhitespace) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A single line break is kept, and two or more, even with blanks between them, become exactly
    // two.
    const Case cases[] = {
        {"  a \t b  ", "a b"},
        {"one two\x0b\x0c" "three  four five\t", "one two three four five"},
        {"as it stands", "as it stands"},
        {"a\xC2\xA0\xE2\x80\x83" "b", "a b"},  // no-break and em spaces
        {"p1\n\n\n\np2", "p1\n\np2"},
        {"p1\n \n\t\n\np2", "p1\n\np2"},
        {"p1\n\np2", "p1\n\np2"},
        {"line\r\nnext", "line\nnext"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::collapseSpeechWhitespace(c.text), c.expected);
    }
}

// Work that grew with the square of the length would take some 40 billion steps on a run of
// 200000.
TEST(TextNormalizerDecorativeTests, HostileLinesStayLinear) {
    // Long runs of every kind finish and keep their meaning.
    EXPECT_EQ(TextNormalizer::stripDecorativeText(std::string(200000, '-')), "");
    EXPECT_EQ(TextNormalizer::stripDecorativeText("a" + std::string(200000, '_') + "b"), "a b");
    EXPECT_EQ(TextNormalizer::stripDecorativeText("x" + std::string(200000, ' ') + "y"), "x y");
    EXPECT_EQ(TextNormalizer::collapseSpeechWhitespace("a" + std::string(200000, '\n') + "b"), "a\n\nb");
}

} // namespace
} // namespace voxlet
