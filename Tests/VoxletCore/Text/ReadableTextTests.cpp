#include "VoxletCore/Text/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

struct TextCase {
    std::string text;
    std::string expected;
};

TEST(ReadableTextTests, StructuralPrefixes) {
    const TextCase cases[] = {
        {"# Title", "Title."},
        {"## Title ##", "Title."},
        {"####### x", "####### x"},
        {"#hashtag", "#hashtag"},
        {"# What?", "What?"},
        {"- item", "item."},
        {"+ item", "item."},
        {"* item", "item."},
        {"\xE2\x80\xA2 item", "item."},
        {"- [x] done", "done."},
        {"1. Item", "1. Item"},
        {"  plain words  ", "plain words"},
        {"* TODO Buy milk", "Buy milk."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::strippingStructuralPrefix(c.text), c.expected);
    }
}

TEST(ReadableTextTests, BlockText) {
    const TextCase cases[] = {
        {"* TODO Buy milk :shop:", "Buy milk."},
        {":shop:", ":shop:"},
        {"#+TITLE: My notes", "My notes."},
        {"#+OPTIONS: toc:nil\nnext", "\nnext"},
        {"#+RESULTS:", ""},
        {"#+begin_src python\nprint(1)\n#+END_SRC", "print(1)"},
        {"a\n:PROPERTIES:\n:ID: 1\n:END:\nb", "a\nb"},
        {"> first\n> second\nafter", "first second.\nafter"},
        {"> #+BEGIN_QUOTE\n>\n> quoted?", "quoted?"},
        {"See [[target][the site]] now", "See the site now"},
        {"[[file:notes.txt]]", "notes.txt"},
        {"[[#setup]]", "setup"},
        {"[[open", "[[open"},
        {"SCHEDULED: <2024-05-01 Wed>\nbody", "body"},
        {"```\ncode line\n```", "code line"},
        {"#+BEGIN_COMMENT\nhidden\n#+END_COMMENT\nshown", "shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::readableBlockText(c.text), c.expected);
    }
}

// An unterminated drawer or comment block drops only its own line: the text
// after it is still something the reader sees.
TEST(ReadableTextTests, UnterminatedDrawerDropsOnlyItsLine) {
    const TextCase cases[] = {
        {"a\n:PROPERTIES:\nstill here\nand here", "a\nstill here\nand here"},
        {":LOGBOOK:\nnotes", "notes"},
        {"x\n:CLOCK:", "x"},
        {"#+BEGIN_COMMENT\nvisible", "visible"},
        {":PROPERTIES:\n:PROPERTIES:\n:ID: 1\n:END:\nb", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::readableBlockText(c.text), c.expected);
    }
}

TEST(ReadableTextTests, HTMLTagsAndEntities) {
    const TextCase cases[] = {
        {"a <b>bold</b> word", "a bold word"},
        {"one<br>two", "one two"},
        {"x < y and y > z", "x < y and y > z"},
        {"<custom>", "<custom>"},
        {"AT&amp;T", "AT&T"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#65;&#X42;", "AB"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&bogus;", "&bogus;"},
        {"& more", "& more"},
        {"&AMP;", "&"},
        {"a<!-- note -->b", "ab"},
        {"a<!-- open", "a<!-- open"},
        {"<?xml version?>x<!DOCTYPE html>", "x"},
        {"&nbsp;&hellip;", " \xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::strippingHTMLTags(c.text), c.expected);
    }
}

TEST(ReadableTextTests, InlineMarkup) {
    const TextCase cases[] = {
        {"**bold** and *it*", "bold and it"},
        {"2*3*4", "2*3*4"},
        {"a * b * c", "a * b * c"},
        {"snake_case_name", "snake_case_name"},
        {"** spaced **", "** spaced **"},
        {"=code=", "code"},
        {"__init__", "init"},
        {"(~~gone~~)", "(gone)"},
        {"``a`` and `b`", "a and b"},
        {"line one *x*\nline *two*", "line one x\nline two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::stripInlineMarkup(c.text), c.expected);
    }
}

TEST(ReadableTextTests, OrgTagsAndDirectives) {
    EXPECT_EQ(TextNormalizer::strippingOrgTags("Heading :a:b_c@d:"), "Heading");
    EXPECT_EQ(TextNormalizer::strippingOrgTags("Heading :1a:"), "Heading :1a:");
    EXPECT_EQ(TextNormalizer::strippingOrgTags("Time 10:30:"), "Time 10:30:");
    EXPECT_EQ(TextNormalizer::strippingOrgTags("Heading :a-b:"), "Heading :a-b:");
    EXPECT_EQ(TextNormalizer::strippedOrgDirective("#+AUTHOR: Ann."), std::optional<std::string>("Ann."));
    EXPECT_EQ(TextNormalizer::strippedOrgDirective("#+name: x"), std::optional<std::string>(""));
    EXPECT_EQ(TextNormalizer::strippedOrgDirective("#+begin_src"), std::nullopt);
    EXPECT_EQ(TextNormalizer::strippedOrgDirective("plain"), std::nullopt);
    EXPECT_EQ(TextNormalizer::droppableHTMLTagKind("/DIV"), TextNormalizer::HTMLTagKind::block);
    EXPECT_EQ(TextNormalizer::droppableHTMLTagKind("span class=x"), TextNormalizer::HTMLTagKind::inlineTag);
    EXPECT_EQ(TextNormalizer::droppableHTMLTagKind("!doctype"), TextNormalizer::HTMLTagKind::inlineTag);
    EXPECT_EQ(TextNormalizer::droppableHTMLTagKind("1x"), std::nullopt);
    EXPECT_EQ(TextNormalizer::droppableHTMLTagKind("custom"), std::nullopt);
}

// Lines of many "<" or "&" without an end cost one pass each.
TEST(ReadableTextTests, HostileLinesStayLinear) {
    const std::string opens(200000, '<');
    EXPECT_EQ(TextNormalizer::strippingHTMLTags(opens), opens);
    std::string tags;
    for (int i = 0; i < 50000; ++i) tags += "<aaaa";
    tags += ">";
    EXPECT_EQ(TextNormalizer::strippingHTMLTags(tags).size(), tags.size());
    const std::string stars(200000, '*');
    EXPECT_EQ(TextNormalizer::stripInlineMarkup(stars), stars);
    std::string links;
    for (int i = 0; i < 50000; ++i) links += "[[";
    EXPECT_EQ(TextNormalizer::replacingOrgLinks(links), links);
}

} // namespace
} // namespace voxlet
