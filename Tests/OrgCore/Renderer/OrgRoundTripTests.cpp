#include "OrgRendererFuzzTarget.hpp"
#include "RandomOrgDocument.hpp"

#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Renderer/OrgRenderer.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace voxlet::org::test {
namespace {

using fuzz::RoundTrip;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder, std::string_view extension = "") {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Tallies the outcomes of a corpus and reports every fault under its name.
struct Tally {
    std::size_t held = 0;
    std::size_t parseRefused = 0;
    std::map<std::string, std::size_t> ruleDifferences;
    std::map<std::string, std::size_t> refusals;

    void add(const std::string& name, std::string_view text) {
        const RoundTrip result = fuzz::roundTrip(text);
        switch (result.outcome) {
        case RoundTrip::Outcome::held: ++held; break;
        case RoundTrip::Outcome::parseRefused: ++parseRefused; break;
        case RoundTrip::Outcome::renderRefused: ++refusals[result.detail]; break;
        case RoundTrip::Outcome::ruleDifference: ++ruleDifferences[result.detail]; break;
        case RoundTrip::Outcome::fault: ADD_FAILURE() << name << ": " << result.detail << "\n--- text:\n" << text; break;
        }
    }
    std::size_t refused() const {
        std::size_t total = 0;
        for (const auto& [message, count] : refusals) total += count;
        return total;
    }
    void print(std::string_view corpus) const {
        std::printf("%.*s: %zu held, %zu refused by the renderer, %zu refused by the parser\n",
                    static_cast<int>(corpus.size()), corpus.data(), held, refused(), parseRefused);
        for (const auto& [message, count] : refusals) std::printf("  %zu x refused: %s\n", count, message.c_str());
        for (const auto& [rule, count] : ruleDifferences) {
            std::printf("  %zu x differs by the rule on %s\n", count, rule.c_str());
        }
    }
};

TEST(OrgRoundTripTest, ParserTestDocumentsComeBackAsTheSameTree) {
    Tally tally;
    for (const auto& path : filesIn(voxlet::test::sourceDir() / "Tests/OrgCore/Parser/data", ".org")) {
        tally.add(path.filename().string(), fileText(path));
    }
    tally.print("parser test documents");
    EXPECT_GE(tally.held, 3u);
    EXPECT_EQ(tally.refused(), 0u);
}

TEST(OrgRoundTripTest, FuzzCorporaComeBackAsTheSameTree) {
    Tally tally;
    for (const auto& path : filesIn(voxlet::test::sourceDir() / "Tests/OrgCore/Fuzz/corpus")) {
        tally.add(path.filename().string(), fileText(path));
    }
    // The tree corpus holds JSON trees: the text they render as goes round.
    for (const auto& path : filesIn(voxlet::test::sourceDir() / "Tests/OrgCore/TreeFuzz/corpus")) {
        try {
            const std::string text = renderOrg(OrgJSON::fromText(fileText(path)));
            tally.add(path.filename().string(), text);
        } catch (const OrgError&) {
            // Not a document tree, or one the renderer refuses: nothing to go round.
        }
    }
    tally.print("fuzz corpora");
    EXPECT_GE(tally.held, 25u);
}

TEST(OrgRoundTripTest, RandomDocumentsComeBackAsTheSameTree) {
    Tally tally;
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        tally.add("seed " + std::to_string(seed), randomOrgDocument(seed));
    }
    tally.print("random documents");
    EXPECT_GE(tally.held, 1800u);
}

// The one difference the rules make unavoidable: the tree keeps no item
// indentation (the renderer derives it from the bullets) while paragraph
// lines keep their own blanks. Here "c" belongs to "a" in the text (it is
// indented less than "b"), but to "b" once "b" is written at column 2.
TEST(OrgRoundTripTest, ItemsOffTheirBulletColumnsAreTheListedException) {
    const std::string text = "- a\n    - b\n   c\n";
    EXPECT_EQ(renderOrg(parseOrgDocument(text)), "- a\n  - b\n   c\n");
    EXPECT_EQ(fuzz::roundTrip(text).outcome, RoundTrip::Outcome::ruleDifference);
    EXPECT_EQ(fuzz::roundTrip(text).detail, "item indentation");
    // At the derived columns the same shape goes round unchanged.
    EXPECT_EQ(fuzz::roundTrip("- a\n  - b\n c\n").outcome, RoundTrip::Outcome::held);
}

// The second: a planning line's timestamps are joined by one blank and
// written without the blanks the parser counts after them.
TEST(OrgRoundTripTest, PlanningBlanksAreTheOtherListedException) {
    const std::string text = "* h\nSCHEDULED: <2024-05-01 Wed>   DEADLINE: <2024-05-03 Fri>  \n";
    EXPECT_EQ(renderOrg(parseOrgDocument(text)), "* h\nSCHEDULED: <2024-05-01 Wed> DEADLINE: <2024-05-03 Fri>\n");
    EXPECT_EQ(fuzz::roundTrip(text).outcome, RoundTrip::Outcome::ruleDifference);
    EXPECT_EQ(fuzz::roundTrip(text).detail, "planning blanks");
    EXPECT_EQ(fuzz::roundTrip("* h\nSCHEDULED: <2024-05-01 Wed> DEADLINE: <2024-05-03 Fri>\n").outcome,
              RoundTrip::Outcome::held);
}

// The parser keeps a planning line whose keyword has no timestamp as a
// planning node of three nulls, which the renderer refuses.
// The third: the blanks after the bullet of an item without children.
TEST(OrgRoundTripTest, BulletBlanksOfAnEmptyItemAreTheThirdListedException) {
    const std::string text = "- \nnext\n";
    EXPECT_EQ(renderOrg(parseOrgDocument(text)), "-\nnext\n");
    EXPECT_EQ(fuzz::roundTrip(text).outcome, RoundTrip::Outcome::ruleDifference);
    EXPECT_EQ(fuzz::roundTrip(text).detail, "bullet blanks");
    EXPECT_EQ(fuzz::roundTrip("-\nnext\n").outcome, RoundTrip::Outcome::held);
}

// The fourth: a clock line's timestamp is written without the blanks the
// parser counted after it, beyond the one before "=>".
TEST(OrgRoundTripTest, ClockBlanksAreAListedException) {
    const std::string text = "CLOCK: [2024-05-06 Mon 9:00]--[2024-05-06 Mon 9:35]  =>  0:35\nCLOCK: [2024-05-06 Mon 9:00]  \n";
    EXPECT_EQ(renderOrg(parseOrgDocument(text)),
              "CLOCK: [2024-05-06 Mon 09:00]--[2024-05-06 Mon 09:35] =>  0:35\nCLOCK: [2024-05-06 Mon 09:00]\n");
    EXPECT_EQ(fuzz::roundTrip(text).outcome, RoundTrip::Outcome::ruleDifference);
    EXPECT_EQ(fuzz::roundTrip(text).detail, "clock blanks");
}

// The fifth: a headline that ends at its TODO keyword, priority cookie or
// COMMENT has an empty title, and is written with the blank after them that
// makes its title one empty text.
TEST(OrgRoundTripTest, TitleBlanksOfAnEmptyTitleAreAListedException) {
    for (const std::string text : {"* TODO\n", "** [#A]\n", "* COMMENT\n", "* DONE [#B] COMMENT\nbody\n"}) {
        SCOPED_TRACE(text);
        const std::string line = text.substr(0, text.find('\n'));
        EXPECT_EQ(renderOrg(parseOrgDocument(text)).substr(0, line.size() + 2), line + " \n");
        EXPECT_EQ(fuzz::roundTrip(text).outcome, RoundTrip::Outcome::ruleDifference);
        EXPECT_EQ(fuzz::roundTrip(text).detail, "title blanks");
    }
    // With the blank, or with tags, the empty title goes round unchanged.
    EXPECT_EQ(fuzz::roundTrip("* TODO \n").outcome, RoundTrip::Outcome::held);
    EXPECT_EQ(fuzz::roundTrip("* TODO :a:\n").outcome, RoundTrip::Outcome::held);
    EXPECT_EQ(fuzz::roundTrip("* \n").outcome, RoundTrip::Outcome::held);
}

// The sixth: a row of no cells is written as a bar, two blanks and a bar,
// which holds one empty cell.
TEST(OrgRoundTripTest, CelllessRowsAreAListedException) {
    const std::string text = "| a |\n|\n   |\n";
    EXPECT_EQ(renderOrg(parseOrgDocument(text)), "| a |\n|  |\n|  |\n");
    EXPECT_EQ(fuzz::roundTrip(text).outcome, RoundTrip::Outcome::ruleDifference);
    EXPECT_EQ(fuzz::roundTrip(text).detail, "cell-less rows");
    // Empty cells proper go round unchanged.
    EXPECT_EQ(fuzz::roundTrip("| a ||\n||\n|  | b |\n").outcome, RoundTrip::Outcome::held);
}

// The seventh: "#+TBLFM:" without a blank after the colon is a keyword, and
// a keyword is written with ": ", so below a (named) table it comes back as a
// formula line of that table, with the keyword's blank lines.
TEST(OrgRoundTripTest, FormulaKeywordsBelowATableAreAListedException) {
    const std::string text = "#+NAME: costs\n| a | 1 |\n#+TBLFM: $2=$1*2\n#+TBLFM:\n#+TBLFM:\t@1$1=3\n\nAfter\n";
    EXPECT_EQ(renderOrg(parseOrgDocument(text)),
              "#+NAME: costs\n| a | 1 |\n#+TBLFM: $2=$1*2\n#+TBLFM: \n#+TBLFM: @1$1=3\n\nAfter\n");
    EXPECT_EQ(fuzz::roundTrip(text).outcome, RoundTrip::Outcome::ruleDifference);
    EXPECT_EQ(fuzz::roundTrip(text).detail, "formula keywords");
    // Formula lines proper, and such a keyword after a blank line, go round.
    EXPECT_EQ(fuzz::roundTrip("#+NAME: costs\n| a | 1 |\n#+TBLFM: $2=$1*2\n\n#+TBLFM:\n").outcome,
              RoundTrip::Outcome::held);
}

// Two rules at once are both named.
TEST(OrgRoundTripTest, ADifferenceOfSeveralRulesNamesEach) {
    const RoundTrip result = fuzz::roundTrip("* TODO\n| a |\n|\n#+TBLFM:\n");
    EXPECT_EQ(result.outcome, RoundTrip::Outcome::ruleDifference);
    EXPECT_EQ(result.detail, "title blanks, cell-less rows, formula keywords");
}

// Shapes that go round unchanged: a planning line followed by blank lines
// keeps its blank count, and a time of one hour digit is written with two.
TEST(OrgRoundTripTest, PlanningBeforeBlankLinesAndShortHoursGoRound) {
    for (const std::string text : {"* h\nSCHEDULED: <2024-05-06 Mon 9:05>\n\n\ntext\n",
                                   "* h\nDEADLINE: <2024-05-06 Mon>\n  \n\n** sub\nCLOSED: [2024-05-07 Tue 9:15]\n\n",
                                   ":LOGBOOK:\nCLOCK: [2024-05-06 Mon 9:00]--[2024-05-06 Mon 9:35] =>  0:35\n:END:\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fuzz::roundTrip(text).outcome, RoundTrip::Outcome::held) << fuzz::roundTrip(text).detail;
    }
}

TEST(OrgRoundTripTest, PlanningWithoutTimestampsAndTablesOfRulesOnlyAreRefused) {
    const RoundTrip result = fuzz::roundTrip("* h\nSCHEDULED: soon\n");
    EXPECT_EQ(result.outcome, RoundTrip::Outcome::renderRefused);
    EXPECT_EQ(result.detail, "planning: all three keywords null");
    // And a table of rule rows only has no width for its rules.
    const RoundTrip rules = fuzz::roundTrip("|---|\n");
    EXPECT_EQ(rules.outcome, RoundTrip::Outcome::renderRefused);
    EXPECT_EQ(rules.detail, "table: a rule row in a table with no standard row has no width to compute");
}

TEST(OrgRoundTripTest, TheGeneratorIsDeterministic) {
    EXPECT_EQ(randomOrgDocument(42), randomOrgDocument(42));
    EXPECT_NE(randomOrgDocument(42), randomOrgDocument(43));
}

} // namespace
} // namespace voxlet::org::test
