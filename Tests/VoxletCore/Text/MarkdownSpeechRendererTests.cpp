#include "VoxletCore/Text/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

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
