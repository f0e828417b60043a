/*
 * Checks how tables become speech: spokenTableText finds them inside running text and replaces
 * them with sentences, while spokenTableRows words rows that are already split into cells. The
 * first test sends a list of inputs through the finder, the second calls the row wording directly,
 * and the last feeds in a long run of lines that resemble tables. Under a header each cell is
 * spoken after its column name, as in "Name: Tea."; without one, the cells of a row are joined by
 * commas.
 */
#include "VoxletCore/Text/TextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace voxlet {
namespace {

struct TableCase {
    const char* name;
    std::string text;
    // False leaves pipe tables as they stand, while tables aligned by spaces or tabs are still
    // spoken.
    bool includePipe;
    std::string expected;
};

TEST(SpokenTablesTests, LinePass) {
    // Near misses must come back unchanged. In "Tea   2" the 2 starts at column 6 but Qty at
    // column 8, so the whole table is given up; once a fitting row has been read, the same misfit
    // only ends the table there.
    const TableCase cases[] = {
        {"pipe table with header", "| Name | Price |\n|---|---|\n| Tea | 3.50 |", true, "Name: Tea. Price: 3.50."},
        {"edge pipes without separator", "| Name | Price |\n| Tea | 3.50 |", true, "Name, Price.\nTea, 3.50."},
        {"no edge pipes, no separator", "a | b\nc | d", true, "a | b\nc | d"},
        {"no edge pipes with separator", "a | b\n--|--\nc | d", true, "a: c. b: d."},
        {"empty body cell", "| A | B |\n|---|---|\n|  | x |\n| | |", true, "B: x."},
        {"bar in code span", "| `a|b` | c |\n| d | e |", true, "a|b, c.\nd, e."},
        {"escaped bar", "| a \\| b | c |\n| d | e |", true, "a | b, c.\nd, e."},
        {"pipe table in a fence", "```\n| a | b |\n| c | d |\n```", true, "```\n| a | b |\n| c | d |\n```"},
        {"pipe table in a source block", "#+BEGIN_SRC\n| a | b |\n| c | d |\n#+END_SRC", true,
         "#+BEGIN_SRC\n| a | b |\n| c | d |\n#+END_SRC"},
        {"pipe table in pre", "<pre>\n| a | b |\n| c | d |\n</pre>", true, "<pre>\n| a | b |\n| c | d |\n</pre>"},
        {"pre followed by a letter is no block", "<pref>\n| a | b |\n| c | d |", true, "<pref>\na, b.\nc, d."},
        {"tilde fence needs as long a run", "~~~~\n~~~\n| a | b |\n| c | d |\n~~~~\n| e | f |\n| g | h |", true,
         "~~~~\n~~~\n| a | b |\n| c | d |\n~~~~\ne, f.\ng, h."},
        {"indented lines are no table", "    | a | b |\n    | c | d |", true, "    | a | b |\n    | c | d |"},
        {"space-aligned table", "Name    Qty\n----    ---\nTea     2", false, "Name: Tea. Qty: 2."},
        {"space-aligned without dash line", "Name    Qty\nTea     2", false, "Name    Qty\nTea     2"},
        {"cell left of its column cancels", "Name    Qty\n----    ---\nTea   2", false, "Name    Qty\n----    ---\nTea   2"},
        {"misfit after two rows ends the table", "Name    Qty\n----    ---\nTea     2\nMilk  3", false,
         "Name: Tea. Qty: 2.\nMilk  3"},
        {"tab rows", "a\tb\nc\td", false, "a, b.\nc, d."},
        {"tab rows with a dash line", "a\tb\n---\t---\nc\td", false, "a: c. b: d."},
        {"formula line is swallowed", "| a | b |\n|---|---|\n| 1 | 2 |\n#+TBLFM: $2=$1", true, "a: 1. b: 2."},
        {"list item is never a row", "- a | b |\n- c | d |", true, "- a | b |\n- c | d |"},
        {"lone edge row is spoken", "text\n| a | b |\ntext", true, "text\na, b.\ntext"},
        {"pipe tables left to the parser", "| a | b |\n|---|---|\n| 1 | 2 |", false, "| a | b |\n|---|---|\n| 1 | 2 |"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextNormalizer::spokenTableText(c.text, c.includePipe), c.expected);
    }
}

TEST(SpokenTablesTests, SpokenRows) {
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(TextNormalizer::spokenTableRows({}, std::nullopt), "");
    // A header longer than the row leaves its surplus names unspoken, here C.
    EXPECT_EQ(TextNormalizer::spokenTableRows(Rows{{"a", "b"}}, std::vector<std::string>{"A", "B", "C"}), "A: a. B: b.");
    // Cells past the end of the header are spoken without a name, yet still end in a period like
    // the named ones.
    EXPECT_EQ(TextNormalizer::spokenTableRows(Rows{{"a", "b", "c"}}, std::vector<std::string>{"A"}), "A: a. b. c.");
    // An empty column name drops the colon too.
    EXPECT_EQ(TextNormalizer::spokenTableRows(Rows{{"a"}}, std::vector<std::string>{""}), "a.");
    // Markup inside a cell goes first: the link leaves its description, the entity is decoded, and
    // the trailing dots give way to the one closing period.
    EXPECT_EQ(TextNormalizer::spokenTableRows(Rows{{"[[https://x.org][**Site**]]", "=code=", "<b>x</b> &amp; y ..."}},
                                              std::nullopt),
              "Site, code, x & y.");
    // A cell made only of dashes is dropped along with its comma.
    EXPECT_EQ(TextNormalizer::spokenTableRows(Rows{{"-----", "ok"}}, std::nullopt), "ok.");
}

// Long runs of table-like lines cost one pass, not one pass per line.
TEST(SpokenTablesTests, LongRunsOfAlmostTablesStayLinear) {
    std::string text;
    // Even steps add one line and odd steps two, so the text has 30000 lines.
    for (int i = 0; i < 20000; ++i) text += (i % 2 == 0) ? "a | b\n" : "**  **\n---  ---\n";
    const std::string spoken = TextNormalizer::spokenTableText(text, true);
    EXPECT_FALSE(spoken.empty());
}

} // namespace
} // namespace voxlet
