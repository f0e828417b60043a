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
