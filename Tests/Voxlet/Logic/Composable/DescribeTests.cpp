#include "TimerFeature.hpp"

#include "Voxlet/Logic/Composable/CancelID.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/TextDiff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace voxlet::app::test {
namespace {

enum class Mode { quiet = 2 };

struct Engine {
    std::string rawValue() const { return "parakeet"; }
};

TEST(Describe, PrintsValuesOfEveryKindOnePerLine) {
    struct Row {
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {describe(true), "true"},
        {describe(42), "42"},
        {describe(1.5), "1.5"},
        {describe(std::string("say \"hi\"\n")), "\"say \\\"hi\\\"\\n\""},
        {describe(std::optional<int>()), "none"},
        {describe(std::optional<int>(3)), "3"},
        {describe(std::vector<int>{}), "[]"},
        {describe(std::vector<int>{1, 2}), "[\n  1,\n  2\n]"},
        {describe(std::map<std::string, int>{{"a", 1}}), "[\n  \"a\": 1\n]"},
        {describe(std::chrono::milliseconds(1500)), "1.5s"},
        {describe(Mode::quiet), "test::Mode(2)"},
        {describe(Engine{}), "test::Engine.parakeet"},
        {describe(TimerFeature::Action(TimerFeature::Tick{})), "test::TimerFeature::Tick()"},
        {describe(TimerFeature::Action(TimerFeature::Note{"a"})), "test::TimerFeature::Note(\n  text: \"a\"\n)"},
        {describe(CancelID("timer")), "timer"},
        {describe(TimerFeature::State{3, true, {"x"}}),
         "test::TimerFeature::State(\n  secondsElapsed: 3,\n  isTimerOn: true,\n  notes: [\n    \"x\"\n  ]\n)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.text, row.expected);
    }
}

struct Reading {
    std::string text;
    std::optional<int> voice;
    int since = 0;
    bool operator==(const Reading&) const = default;
    static std::string ago(int seconds) { return std::to_string(seconds) + "s ago"; }
    static constexpr auto fields() {
        return std::make_tuple(field<&Reading::text>("text"), field<&Reading::voice>("voice"),
                               field<&Reading::since>("since").printedAs(&Reading::ago));
    }
};

// A struct of another library, listed beside it.
struct Foreign {
    int a = 0;
    bool b = false;
};
constexpr auto describedFields(std::type_identity<Foreign>) {
    return std::make_tuple(field<&Foreign::a>("a"), field<&Foreign::b>("b"));
}

struct Unlisted {
    int a = 0;
    int b = 0;
};

TEST(Describe, AFieldListPrintsEachFieldOnceInItsOrder) {
    EXPECT_EQ(describe(Reading{"hi", std::nullopt, 3}),
              "test::Reading(\n  text: \"hi\",\n  voice: none,\n  since: \"3s ago\"\n)");
    EXPECT_EQ(describe(Foreign{1, true}), "test::Foreign(\n  a: 1,\n  b: true\n)");
    // The check describe() makes: a list that leaves a member out, or names one twice, does not compile.
    static_assert(detail::listCoversMembers<Reading, decltype(Reading::fields())>());
    static_assert(!detail::listCoversMembers<Unlisted, decltype(std::make_tuple(field<&Unlisted::a>("a")))>());
    static_assert(!detail::listCoversMembers<
                  Unlisted, decltype(std::make_tuple(field<&Unlisted::a>("a"), field<&Unlisted::a>("again")))>());
}

TEST(TextDiff, MarksRemovedAndAddedLinesAndKeepsTheRest) {
    EXPECT_EQ(textDiff("a\nb\nc", "a\nB\nc"), "  a\n- b\n+ B\n  c\n");
    EXPECT_EQ(textDiff("a", "a"), "  a\n");
    EXPECT_EQ(textDiff("", "x"), "- \n+ x\n");
    EXPECT_EQ(textDiff("a\nb", "b"), "- a\n  b\n");
}

TEST(TextDiff, DumpsTooLongToCompareAreShownWhole) {
    std::string expected;
    std::string actual;
    for (int i = 0; i < 3000; ++i) {
        expected += "line " + std::to_string(i) + "\n";
        actual += "line " + std::to_string(i + 1) + "\n";
    }
    const std::string diff = textDiff(expected, actual);
    EXPECT_EQ(diff.rfind("- line 0\n", 0), 0u);
    EXPECT_NE(diff.find("+ line 3000\n"), std::string::npos);
    // Every line once: 3001 of each side (the last is empty).
    EXPECT_EQ(static_cast<std::size_t>(std::count(diff.begin(), diff.end(), '\n')), 6002u);
}

} // namespace
} // namespace voxlet::app::test
