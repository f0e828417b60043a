#include "VoxletCore/Text/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

using TextNormalizer::normalize;

struct PipelineCase {
    const char* name;
    std::string text;
    std::string expected;
    bool smart = true;
    bool mojibake = true;
};

TEST(NormalizePipelineTests, EdgeCases) {
    const std::string sixty = "A" + std::string(59, 'b');
    const std::string fiftyNine = "A" + std::string(58, 'b');
    const PipelineCase cases[] = {
        {"empty", "", ""},
        {"blank", " \n\t\r\n  \n", ""},
        {"two short lines", "Hello\r\nWorld", "Hello. World."},
        {"two short lines without smart punctuation", "Hello\r\nWorld", "Hello World", false},
        {"lone carriage return", "Hello\rWorld", "Hello. World."},
        {"60 characters get no stop", sixty + "\nNext", sixty + " Next."},
        {"59 characters get one", fiftyNine + "\nNext", fiftyNine + ". Next."},
        {"wrapped sentence", "Short Line\ncontinues here", "Short Line continues here"},
        {"repeated marks", "Wow!!!!", "Wow!!"},
        {"spaced questions", "Really ? ? ?", "Really??"},
        {"mixed marks stay", "What?!", "What?!"},
        {"mojibake repaired", "Caf\xC3\x83\xC2\xA9", "Caf\xC3\xA9."},
        {"mojibake left alone when off", "Caf\xC3\x83\xC2\xA9", "Caf\xC3\x83\xC2\xA9.", true, false},
        {"lone capital stays", "\xC3\x87" "a va", "\xC3\x87" "a va."},
        {"mixed runs", "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9 and d\xC3\xA9j\xC3\xA0", "\xC3\xA9t\xC3\xA9 and d\xC3\xA9j\xC3\xA0"},
        // The no-break space of a broken "à" is a plain space before the
        // repair runs, so that word stays as it came.
        {"repair after invisible cleaning", "voil\xC3\x83\xC2\xA0 tout", "voil\xC3\x83 tout"},
        {"zero width space", "in\xE2\x80\x8Bside", "inside"},
        {"no-break space", "two\xC2\xA0words", "two words"},
        {"controls dropped", "a\x01" "b\x7F" "c\tD", "abc D"},
        {"emoji removed", "nice \xF0\x9F\x98\x80 day", "nice  day"},
        {"invalid bytes repaired", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"forged placeholder removed", "a \xEE\x80\x80" "0\xEE\x80\x81 b", "a 0 b"},
        {"org parse failure falls back", "#+TITLE: Notes\nSee [[a\\b][the link]] here", "Notes. See the link here."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize(c.text, c.smart, c.mojibake, false), c.expected);
    }
}

TEST(NormalizePipelineTests, PathsTaken) {
    struct PathCase {
        std::string text;
        TextNormalizer::NormalizePath path;
    };
    const PathCase cases[] = {
        {"<p>Hello</p>", TextNormalizer::NormalizePath::html},
        {"#+TITLE: Notes\n* One", TextNormalizer::NormalizePath::org},
        {"# Title\n\ntext", TextNormalizer::NormalizePath::markdown},
        {"Just prose.\n\nMore prose.", TextNormalizer::NormalizePath::fallback},
        {std::string(20000, '<').replace(0, 5, "<div>") + std::string("<div>").append(20000, 'x'), TextNormalizer::NormalizePath::html},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        TextNormalizer::NormalizePath path = TextNormalizer::NormalizePath::fallback;
        normalize(c.text, TextNormalizer::NormalizeOptions{}, &path);
        EXPECT_EQ(TextNormalizer::normalizePathName(path), TextNormalizer::normalizePathName(c.path));
    }
    // Markup gumbo would be slow on is refused and read by the fallback.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<div>";
    TextNormalizer::NormalizePath path = TextNormalizer::NormalizePath::html;
    EXPECT_EQ(normalize(deep + "deep text", TextNormalizer::NormalizeOptions{}, &path), "deep text");
    EXPECT_EQ(path, TextNormalizer::NormalizePath::fallback);
}

// Nesting beyond the Org parser's limit ends its parse; the words are still
// read, by the plain-text path.
TEST(NormalizePipelineTests, OrgNestedBeyondTheParsersLimitIsReadAsPlainText) {
    std::string headlines = "#+TITLE: Deep\n";
    std::string lists = "#+TITLE: Deep\n";
    for (int level = 1; level <= 40; ++level) {
        headlines += std::string(static_cast<std::size_t>(level), '*') + " Level " + std::to_string(level) + " words\n";
        lists += std::string(static_cast<std::size_t>(2 * level), ' ') + "- item " + std::to_string(level) + " words\n";
    }
    for (const std::string& text : {headlines, lists}) {
        TextNormalizer::NormalizePath path = TextNormalizer::NormalizePath::org;
        const std::string speech = normalize(text, TextNormalizer::NormalizeOptions{}, &path);
        EXPECT_EQ(path, TextNormalizer::NormalizePath::fallback);
        EXPECT_EQ(speech.rfind("Deep.", 0), 0u) << speech;
        EXPECT_NE(speech.find("1 words"), std::string::npos) << speech;
        EXPECT_NE(speech.find("40 words"), std::string::npos) << speech;
    }
}

// Verbatim pieces come back untouched, although the same characters elsewhere
// are cleaned.
TEST(NormalizePipelineTests, ProtectedPiecesPassEveryStep) {
    const std::string markdown = "# Code\n\n```\nx  =  1  \n\tif a!!!!:\n\n  \xF0\x9F\x98\x80\n```\n\nAfter   text!!!!";
    EXPECT_EQ(normalize(markdown), "Code.\n\nx  =  1  \n\tif a!!!!:\n\n  \xF0\x9F\x98\x80\n\n\nAfter text!!");
    const std::string html = "<div><p>One   two</p><pre>keep   this\n  and\tthat</pre></div>";
    EXPECT_EQ(normalize(html), "One two. keep   this\n  and\tthat");
}

TEST(NormalizePipelineTests, ProtectedSpeechPlaceholders) {
    TextNormalizer::ProtectedSpeech speech;
    std::string marks;
    for (int i = 0; i <= 10; ++i) marks += speech.protect("piece" + std::to_string(i)) + " ";
    EXPECT_EQ(speech.protect("x").substr(0, 3), "\xEE\x80\x80");
    EXPECT_EQ(marks.substr(0, 7), "\xEE\x80\x80" "0\xEE\x80\x81");
    EXPECT_NE(marks.find("\xEE\x80\x80" "10\xEE\x80\x81"), std::string::npos);
    std::string expected;
    for (int i = 0; i <= 10; ++i) expected += "piece" + std::to_string(i) + " ";
    EXPECT_EQ(speech.restore(marks), expected);
    EXPECT_EQ(speech.restore("no marks"), "no marks");
    EXPECT_EQ(speech.restore("\xEE\x80\x80" "99\xEE\x80\x81 \xEE\x80\x80" "x"), "\xEE\x80\x80" "99\xEE\x80\x81 \xEE\x80\x80" "x");
    EXPECT_EQ(TextNormalizer::ProtectedSpeech{}.restore("\xEE\x80\x80" "0\xEE\x80\x81"), "\xEE\x80\x80" "0\xEE\x80\x81");
}

TEST(NormalizePipelineTests, Steps) {
    EXPECT_EQ(TextNormalizer::limitRepeatedPunctuation("a  !\n !  ! b ! c"), "a!! b ! c");
    EXPECT_EQ(TextNormalizer::limitRepeatedPunctuation("a ?\n\n? b"), "a?? b");
    EXPECT_EQ(TextNormalizer::unfillText("a\nb\n\nc\nd"), "a b\n\nc d");
    EXPECT_EQ(TextNormalizer::smartPunctuate("- item\n\n1 thing\nlower\nUpper:"), "- item.\n\n1 thing\nlower\nUpper:");
    EXPECT_EQ(TextNormalizer::cleanInvisibleCharacters(""), "");
    EXPECT_EQ(TextNormalizer::cleanInvisibleCharacters("a\xE2\x80\xAE" "b\xE2\x81\xA6" "c\xE2\x80\xAF" "d"), "abc d");
}

// A short line is one of fewer than 60 characters, however many bytes and
// scalars they take; a long line is told apart without counting all of it.
TEST(NormalizePipelineTests, SmartPunctuationCountsCharacters) {
    const auto repeated = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const std::string acute = "e\xCC\x81";  // e and a combining acute: one character
    struct Case {
        const char* name;
        std::string line;
        bool punctuated;
    };
    const Case cases[] = {
        {"59 characters of 3 bytes", "A" + repeated(acute, 58), true},
        {"60 characters of 3 bytes", "A" + repeated(acute, 59), false},
        {"59 characters, the last with 300 marks", "A" + std::string(57, 'b') + "e" + repeated("\xCC\x81", 300), true},
        {"60 characters, the last with 300 marks", "A" + std::string(58, 'b') + "e" + repeated("\xCC\x81", 300), false},
        {"59 ASCII characters", "A" + std::string(58, 'b'), true},
        {"a long ASCII line", "A" + std::string(5000, 'b'), false},
        {"a long accented line", "A" + repeated("\xC3\xA9", 5000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextNormalizer::smartPunctuate(c.line), c.punctuated ? c.line + "." : c.line);
    }
}

// The repeated-mark rule is a pattern with backtracking; the scan that
// stands in for it stays linear on long blank runs between marks.
TEST(NormalizePipelineTests, LongBlankRunsStayLinear) {
    std::string blanks;
    for (int i = 0; i < 100000; ++i) blanks += "\n";
    EXPECT_EQ(TextNormalizer::limitRepeatedPunctuation("!" + blanks + "x"), "!" + blanks + "x");
    EXPECT_EQ(TextNormalizer::limitRepeatedPunctuation(blanks + "!" + blanks + "!"), "!!");
    std::string lone;
    for (int i = 0; i < 30000; ++i) lone += "  ! x";
    EXPECT_EQ(TextNormalizer::limitRepeatedPunctuation(lone), lone);
}

TEST(NormalizePipelineTests, CleanTranscription) {
    const std::pair<std::string, std::string> cases[] = {
        {"[BLANK_AUDIO] Thanks for watching (music)", "Thanks for watching"},
        {"  [NOISE] hello [Silence] *music* (VIDEO)  ", "hello"},
        {"Hi \xF0\x9F\x91\x8B there", "Hi  there"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TextNormalizer::cleanTranscription(text), expected);
    }
}

} // namespace
} // namespace voxlet
