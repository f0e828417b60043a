#include "VoxletCore/Text/TextNormalizer.hpp"

#include "VoxletCore/Text/detail/TextLines.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

using text_detail::splitLines;

struct DetectionCase {
    const char* text;
    bool expected;
};

TEST(FormatDetectionTests, HTMLLooksAtTheFirstNonBlankLineOnly) {
    const DetectionCase cases[] = {
        {"<p>Hello</p>", true},
        {"<!DOCTYPE html>\n<html>", true},
        {"<BR>", true},
        {"<div class=main>", true},
        {"\n  \n<p>after blank lines</p>", true},
        {"<span>Hi</span>\n<p>block</p>", false},
        {"</div>\n<div>x</div>", false},
        {"<!-- note -->\n<div>x</div>", false},
        {"a < b > c\n<p>x</p>", false},
        {"<custom>x</custom>", false},
        {"<p", false},
        {"", false},
        {"# Title\n<p>x</p>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::isHTMLDocument(splitLines(c.text)), c.expected);
    }
}

TEST(FormatDetectionTests, OrgMarkersOutsideFences) {
    const DetectionCase cases[] = {
        {"intro\n#+TITLE: Notes", true},
        {"```\n#+TITLE: Notes\n```", false},
        {"```\nunclosed\n#+TITLE: Notes", false},
        {"~~~~\n~~~\n#+TITLE: inside\n~~~~\n", false},
        {"~~~~\n~~~~\n#+TITLE: after\n", true},
        {":properties:", true},
        {":PROPERTIES: extra", false},
        {"  :END:  ", true},
        {"SCHEDULED: <2024-05-01 Wed>", true},
        {"Scheduled: tomorrow", false},
        {"[fn:1] A note.", true},
        {"[fn:1 without bracket", false},
        {"* Shopping :home:errands:", true},
        {"******** Shopping :home:", true},
        {"********* Shopping :home:", false},
        {"* Meeting at 10:30:", false},
        {"* Note ::", false},
        {"* Tags :a-b:", false},
        {"# Heading\n\n- item\n- other\n\n1. one", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextNormalizer::isOrgDocument(splitLines(c.text)), c.expected);
    }
}

TEST(FormatDetectionTests, LineContentAndFences) {
    EXPECT_EQ(TextNormalizer::tableContent("  > >  | a |  "), "| a |");
    EXPECT_EQ(TextNormalizer::tableContent(">"), "");
    const auto fence = TextNormalizer::fenceOpener("````python");
    ASSERT_TRUE(fence.has_value());
    EXPECT_EQ(fence->marker, '`');
    EXPECT_EQ(fence->count, 4u);
    EXPECT_FALSE(TextNormalizer::fenceOpener("``").has_value());
    EXPECT_FALSE(TextNormalizer::fenceOpener("x```").has_value());
    EXPECT_TRUE(TextNormalizer::closesFence("`````  ", *fence));
    EXPECT_FALSE(TextNormalizer::closesFence("```", *fence));
    EXPECT_FALSE(TextNormalizer::closesFence("```` x", *fence));
    EXPECT_FALSE(TextNormalizer::closesFence("~~~~", *fence));
}

} // namespace
} // namespace voxlet
