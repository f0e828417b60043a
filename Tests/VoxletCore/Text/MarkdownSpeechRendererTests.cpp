#include "VoxletCore/Text/TextNormalizer.hpp"
#include "VoxletCore/Text/detail/MarkdownPieces.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace voxlet {
namespace {

std::optional<std::string> markdown(const std::string& text, bool ignoreLinks = false) {
    TextNormalizer::ProtectedSpeech segments;
    return TextNormalizer::markdownSpeechText(text, ignoreLinks, segments);
}

struct MarkdownCase {
    const char* name;
    std::string text;
    bool ignoreLinks;
    std::optional<std::string> expected;
};

TEST(MarkdownSpeechRendererTests, Renderings) {
    const MarkdownCase cases[] = {
        {"paragraphs only", "Some **bold** text.\n\nMore *words*.", false, std::nullopt},
        {"empty document", "", false, std::nullopt},
        {"heading makes it structured", "# Intro\n\nSome **bold** text.", false, "Intro.\n\nSome bold text."},
        {"link in plain text, setting off", "See [site](https://x.org).", false, std::nullopt},
        {"link in plain text, setting on", "See [site](https://x.org).", true, "See site."},
        {"link and image with destinations", "# T\n\n[a](https://x.org) ![pic](p.png) [e]()", false,
         "T.\n\n[a](https://x.org) ![pic](p.png) e"},
        {"question heading", "# Why?", false, "Why?"},
        {"underlined headings", "Intro\n=====\n\nWhy?\n----", false, "Intro\n\nWhy?"},
        {"ordered list from 3 with an empty item", "3. first\n4.\n5. third", false, "3. first.\n\n5. third."},
        {"item with two paragraphs", "- one\n\n  two", false, "one.\n\ntwo."},
        {"paragraph then list", "Intro\n- a\n- b", false, "Intro\na.\n\nb."},
        {"table", "| Name | Price |\n|---|---|\n| Tea | 3 |", false, "Name: Tea. Price: 3."},
        {"inline html", "# T\n\na<br>b <span>c</span><!-- x -->d", false, "T.\n\na b cd"},
        {"thematic break", "# T\n\nabove\n\n***\n\nbelow", false, "T.\n\nabove\n\nbelow"},
        {"quote", "> quoted words\n\n# T", false, "quoted words.\n\nT."},
        {"task list", "- [ ] open\n- [x] done", false, "open.\n\ndone."},
        {"smart punctuation", "# \"Quote\" -- dash...", false, "\xE2\x80\x9CQuote\xE2\x80\x9D \xE2\x80\x93 dash\xE2\x80\xA6."},
        {"strikethrough and code", "# T\n\n~~old~~ `a  b`", false, "T.\n\nold a  b"},
        {"html block", "<div>\n<p>inside</p>\n</div>\n\n# T", false, "\n\n\n\ninside\n\n\n\n\n\n\nT."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markdown(c.text, c.ignoreLinks), c.expected);
    }
}

struct PieceReading {
    std::optional<std::string> text;
    std::vector<std::string> segments;
    friend bool operator==(const PieceReading&, const PieceReading&) = default;
};

PieceReading inPieces(const std::string& text, bool ignoreLinks, std::size_t pieceBytes) {
    TextNormalizer::ProtectedSpeech segments;
    PieceReading reading{text_detail::markdownSpeechTextInPieces(text, ignoreLinks, segments, pieceBytes), {}};
    reading.segments = segments.segments;
    return reading;
}

// Every shape of Markdown, read in pieces as small as the text allows, reads
// as the whole text does.
void expectPiecesReadAsTheWhole(const std::string& text) {
    for (const bool ignoreLinks : {false, true}) {
        const PieceReading whole = inPieces(text, ignoreLinks, std::string::npos);
        for (const std::size_t pieceBytes : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{1000}}) {
            SCOPED_TRACE("pieces of " + std::to_string(pieceBytes) + (ignoreLinks ? ", links by their text" : ""));
            const PieceReading pieces = inPieces(text, ignoreLinks, pieceBytes);
            EXPECT_EQ(pieces.text, whole.text);
            EXPECT_EQ(pieces.segments, whole.segments);
        }
    }
}

TEST(MarkdownSpeechRendererTests, PiecesReadAsTheWholeText) {
    const std::string shapes[] = {
        "# Title\n\nFirst words.\n\nSecond words.\n\nThird words.\n",
        // Blocks that run on over a blank line and a line of words.
        "# T\n\n```\ncode\n\nwords in the code\n```\n\nAfter the fence.\n",
        "# T\n\n~~~~ sh\ncode\n\nwords\n~~~\nstill code\n\nmore\n~~~~\n\nAfter.\n",
        "# T\n\n```\nnever closed\n\nwords\n\nmore words\n",
        "# T\n\n<!--\nhidden\n\nwords still hidden\n-->\n\nShown.\n",
        "# T\n\n<script>\nx = 1\n\ny = 2\n</script>\n\nShown.\n",
        "# T\n\n<pre>\nkeep\n\nthese lines\n</pre>\n\nShown.\n",
        "# T\n\n<div>\nblock\n\nWords after the div.\n",
        // A fence in a list item ends with the item; the next fence opens.
        "- ```\n  in the item\n\nwords\n```\ncode\n\nstill code\n```\n\nAfter.\n",
        // Containers end at a line of words in the first column.
        "- one\n- two\n\n  more of two\n\nwords\n\n1. three\n\nafter\n",
        "> quoted\n>\n> more\n\nwords\n\n> again\n",
        "    indented code\n\n    more code\n\nwords\n",
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nwords\n\n| c |\n|---|\n| 3 |\n",
        "Setext\n======\n\nwords\n\nAnother\n-------\n\nend\n",
        // Link reference definitions hold for the whole text.
        "# T\n\nSee [the site].\n\nwords\n\n[the site]: https://example.org\n",
        // The first structure, or the first link, only in a later piece.
        "Plain words.\n\nMore plain words.\n\nStill plain.\n\n# Late heading\n",
        "Plain words.\n\nMore plain words.\n\nSee [a late link](https://x.org).\n",
        "Plain words.\n\nMore plain words.\n\nAll plain.\n",
        "   \n\t\n\nwords after blank lines\n\n- a\n",
    };
    for (const std::string& shape : shapes) {
        SCOPED_TRACE(shape);
        expectPiecesReadAsTheWhole(shape);
        expectPiecesReadAsTheWhole(shape + "\n" + shape + shape);
    }
    namespace fs = std::filesystem;
    for (const char* folder : {"Tests/VoxletCore/Text/golden", "Tests/VoxletCore/Text/Fuzz/corpus"}) {
        for (const auto& entry : fs::directory_iterator(test::sourceDir() / folder)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().filename().string());
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            expectPiecesReadAsTheWhole(text);
        }
    }
}

// Each parse takes its tree's memory from an arena of its own thread, and a
// piece's tree is read after the parse and while the next piece is parsed:
// readings on several threads at once, in small pieces, read as one alone.
TEST(MarkdownSpeechRendererTests, ReadingsOnManyThreadsAtOnceReadAsAlone) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "# Part " + std::to_string(i) + "\n\nSome *words* and `code` with [a link](https://x.org/" +
                std::to_string(i) + ").\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\nx = " +
                std::to_string(i) + "\n```\n\n";
    }
    const auto read = [&text](std::size_t pieceBytes) {
        TextNormalizer::ProtectedSpeech segments;
        return text_detail::markdownSpeechTextInPieces(text, false, segments, pieceBytes).value_or("refused");
    };
    const std::string alone = read(256);
    ASSERT_NE(alone, "refused");
    std::vector<std::string> readings(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) readings[i] = read(256 + 64 * i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& reading : readings) EXPECT_EQ(reading, alone);
}

// The pieces must not end inside a block: the fence's halves read apart
// are not the fence read whole.
TEST(MarkdownSpeechRendererTests, PiecesNeverEndInsideAFence) {
    const std::string head = "# T\n\n```\ncode\n\n";
    const std::string tail = "words in the code\n```\n\nAfter.\n";
    EXPECT_NE(inPieces(head, false, std::string::npos).segments.front() + "|" +
                  inPieces(tail, false, std::string::npos).text.value_or(""),
              inPieces(head + tail, false, std::string::npos).segments.front() + "|");
    EXPECT_EQ(inPieces(head + tail, false, 0), inPieces(head + tail, false, std::string::npos));
    EXPECT_EQ(inPieces(head + tail, false, 0).segments, std::vector<std::string>{"code\n\nwords in the code\n"});
}

TEST(MarkdownSpeechRendererTests, CodeBlocksAreProtected) {
    TextNormalizer::ProtectedSpeech segments;
    const auto text = TextNormalizer::markdownSpeechText("- ```\n  a  b\n  ```\n\n```\nx\n```", false, segments);
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(segments.segments.size(), 2u);
    EXPECT_EQ(segments.segments[0], "a  b\n");
    EXPECT_EQ(*text, "\xEE\x80\x80" "0\xEE\x80\x81\n\n\xEE\x80\x80" "1\xEE\x80\x81");
}

// Shapes on which this cmark-gfm build is slow are refused before parsing.
TEST(MarkdownSpeechRendererTests, SlowShapesAreRefused) {
    std::string brackets = "# T\n\n";
    for (int i = 0; i < 20000; ++i) brackets += "![[]()";
    EXPECT_EQ(markdown(brackets), std::nullopt);
    std::string wide = "# T\n\n|";
    for (int i = 0; i < 50000; ++i) wide += " a |";
    wide += "\n|---|\n";
    EXPECT_EQ(markdown(wide), std::nullopt);
    std::string lists = "# T\n\n";
    for (int i = 0; i < 5000; ++i) lists += "- ";
    EXPECT_EQ(markdown(lists + "x"), std::nullopt);
    EXPECT_EQ(markdown("# T\n\n" + std::string(50000, '>') + " deep"), std::nullopt);
    // Nesting within the bound is parsed and walked without deep recursion.
    EXPECT_EQ(markdown("# T\n\n" + std::string(200, '>') + " deep"), "T.\n\ndeep.");
    std::string nested = "# T\n\n";
    for (int i = 0; i < 250; ++i) nested += "1. ";
    EXPECT_TRUE(markdown(nested + "x").has_value());
}

} // namespace
} // namespace voxlet
