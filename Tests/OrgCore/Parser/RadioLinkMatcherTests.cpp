#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/OrgParser.hpp"
#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/RadioLinkMatcher.hpp"
#include "OrgCore/Parser/detail/RadioTarget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace voxlet::org;

namespace {

// The matching rule as it reads, one target after another, each white-space
// run taking all it can and giving back one blank at a time. Exponential in
// the worst case, so only for small inputs.
std::optional<std::size_t> referenceItemMatch(const RadioTarget& target, std::size_t k, const std::u32string& s,
                                              std::size_t p) {
    if (k == target.items.size()) {
        if (p == s.size() || isRadioBoundary(s[p])) return p;
        return std::nullopt;
    }
    const auto& item = target.items[k];
    if (!item.whitespaceRun) {
        if (p < s.size() && radioCanon(s[p]) == item.scalar) return referenceItemMatch(target, k + 1, s, p + 1);
        return std::nullopt;
    }
    std::size_t n = 0;
    while (p + n < s.size() && isBorderWhitespace(s[p + n])) ++n;
    for (std::size_t m = n; m >= 1; --m) {
        if (auto end = referenceItemMatch(target, k + 1, s, p + m)) return end;
    }
    return std::nullopt;
}

std::optional<std::size_t> referenceMatch(const std::vector<RadioTarget>& targets, const std::u32string& s,
                                          std::size_t p) {
    for (const auto& target : targets) {
        if (auto end = referenceItemMatch(target, 0, s, p)) return end;
    }
    return std::nullopt;
}

std::optional<std::size_t> matchAt(const std::vector<std::u32string>& targets, const std::u32string& text,
                                   std::size_t p) {
    const RadioLinkMatcher matcher(RadioTarget::compile(targets));
    const ScalarText scalars(text);
    return matcher.match(ScalarSlice(&scalars), p);
}

std::u32string repeated(std::u32string_view unit, std::size_t times) {
    std::u32string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Small random targets and texts over an alphabet of letters in both cases,
// spaces, tabs, no-break spaces, line feeds and punctuation: every position
// gets the answer of the rule as written.
TEST(RadioLinkMatcherTest, AgreesWithTheRuleAsWrittenOnSmallRandomInputs) {
    const std::u32string targetAlphabet = U"aAbB \t\u00A0\u03C2";
    const std::u32string textAlphabet = U"aAbB \t\u00A0\n,x\u03A3\u03C3";
    std::mt19937 random(20261216);
    std::size_t matched = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<std::u32string> raw;
        const int count = 1 + static_cast<int>(random() % 4);
        for (int t = 0; t < count; ++t) {
            std::u32string target;
            const int length = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < length; ++i) target += targetAlphabet[random() % targetAlphabet.size()];
            raw.push_back(target);
        }
        std::u32string text;
        const int length = static_cast<int>(random() % 18);
        for (int i = 0; i < length; ++i) {
            // Text made partly of the targets themselves, so matches happen.
            if (random() % 4 == 0) text += raw[random() % raw.size()];
            else text += textAlphabet[random() % textAlphabet.size()];
        }
        const auto compiled = RadioTarget::compile(raw);
        const RadioLinkMatcher matcher(compiled);
        const ScalarText scalars(text);
        const ScalarSlice slice(&scalars);
        for (std::size_t p = 0; p <= text.size(); ++p) {
            const auto expected = referenceMatch(compiled, text, p);
            ASSERT_EQ(matcher.match(slice, p), expected) << "trial " << trial << " at " << p;
            if (expected) ++matched;
        }
    }
    EXPECT_GT(matched, 1000u) << "the inputs hardly ever match";
}

TEST(RadioLinkMatcherTest, ChoosesTheTargetAndTheEndTheRuleChooses) {
    struct Case {
        std::vector<std::u32string> targets;
        std::u32string text;
        std::size_t at;
        std::optional<std::size_t> end;
    };
    const Case cases[] = {
        // A longer target wins over a shorter one at the same place.
        {{U"foo", U"foo bar"}, U"foo bar.", 0, 7},
        {{U"foo", U"foo bar"}, U"foo baz", 0, 3},
        // A run in the target takes any blanks, case is folded.
        {{U"my target"}, U"MY \t\u00A0 Target,", 0, 12},
        // A tab in the target is a literal: a run before it gives one back.
        {{U"a \tb"}, U"a\t\t\tb", 0, 5},
        {{U"a \tb"}, U"a\tb", 0, std::nullopt},
        // A run at the end gives back until a boundary follows.
        {{U"a "}, U"a  b", 0, 2},
        // Glued to a letter or digit after it, nothing links.
        {{U"foo"}, U"foobar", 0, std::nullopt},
        {{U"foo"}, U"foo\u4E2D", 0, 3},
        // Runs mixed with tabs against a long run of tabs: no match, and no
        // exponential search to find that out.
        {{U"x" + repeated(U" \t", 16) + U"z"}, U"x" + repeated(U"\t", 48) + U"y", 0, std::nullopt},
        {{U"x" + repeated(U" \t", 16) + U"z"}, U"x" + repeated(U"\t", 48) + U"z", 0, 50},
    };
    for (const auto& c : cases) {
        const auto compiled = RadioTarget::compile(c.targets);
        EXPECT_EQ(matchAt(c.targets, c.text, c.at), c.end) << "text of " << c.text.size() << " scalars";
        if (c.text.size() < 20) {
            EXPECT_EQ(referenceMatch(compiled, c.text, c.at), c.end);
        }
    }
}

// A target of 20 000 words matches its own words in a paragraph without a
// level of recursion per word, and 10 000 targets sharing their first letter
// each link where they stand.
TEST(RadioLinkMatcherTest, LongTargetsAndManyTargetsLinkInAParse) {
    std::string words;
    for (int i = 0; i < 20000; ++i) words += i == 0 ? "a" : " a";
    const auto long_ = parseOrgDocument("<<<" + words + ">>>\n\n" + words + "\n");
    const auto json = long_.toJSON().toText();
    EXPECT_NE(json.find(R"("pathType":"radio")"), std::string::npos);

    std::string targets, text;
    for (int i = 0; i < 10000; ++i) {
        targets += "<<<q" + std::to_string(i) + ">>> ";
        text += "q" + std::to_string(9999 - i) + " ";
    }
    const auto many = parseOrgDocument(targets + "\n\n" + text + "\n").toJSON().toText();
    std::size_t links = 0;
    for (auto at = many.find(R"("pathType":"radio")"); at != std::string::npos;
         at = many.find(R"("pathType":"radio")", at + 1)) {
        ++links;
    }
    EXPECT_EQ(links, 10000u);
    EXPECT_NE(many.find(R"("path":"q0")"), std::string::npos);
    EXPECT_NE(many.find(R"("path":"q9999")"), std::string::npos);
}

} // namespace
