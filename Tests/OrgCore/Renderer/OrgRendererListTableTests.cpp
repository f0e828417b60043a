#include "OrgCore/Renderer/OrgRenderer.hpp"

#include "RenderCase.hpp"

#include <gtest/gtest.h>

namespace voxlet::org::test {
namespace {

class OrgRendererListTableTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(OrgRendererListTableTest, RendersOrRefuses) {
    const RenderCase& c = GetParam();
    EXPECT_EQ(renderOutcome([](const OrgJSON& node) { return OrgRenderer::renderElement(node); }, c.json), c.expected)
        << c.name;
}

#define TEXT(v) R"({"type":"text","value":")" v R"("})"
#define PARAGRAPH(v) R"({"type":"paragraph","children":[)" TEXT(v) R"(],"postBlank":0})"
#define ITEM(bullet, rest) R"({"type":"item","bullet":")" bullet R"(",)" rest "}"
#define PLAIN R"("counter":null,"checkbox":null,"tag":null,)"
#define LIST(items) R"({"type":"list","kind":"unordered","children":[)" items R"(],"postBlank":0})"
#define CELL(v, pb) R"({"type":"table-cell","children":[)" TEXT(v) R"(],"postBlank":)" pb "}"
#define ROW(cells) R"({"type":"table-row","kind":"standard","children":[)" cells R"(],"postBlank":0})"
#define RULE R"({"type":"table-row","kind":"rule","children":[],"postBlank":0})"
#define TABLE(rows, tblfm) R"({"type":"table","children":[)" rows R"(],"tblfm":)" tblfm R"(,"postBlank":0})"

const RenderCase listTableCases[] = {
    {"bare item", LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[],"postBlank":0)")), "-"},
    {"bare item with checkbox", LIST(ITEM("- ", R"("counter":null,"checkbox":"off","tag":null,"preBlank":0,"children":[],"postBlank":0)")),
     "- [ ]"},
    {"checkboxes on and trans",
     LIST(ITEM("- ", R"("counter":null,"checkbox":"on","tag":null,"preBlank":0,"children":[)" PARAGRAPH("a\\n") R"(],"postBlank":0)")
          "," ITEM("- ", R"("counter":null,"checkbox":"trans","tag":null,"preBlank":0,"children":[)" PARAGRAPH("b\\n") R"(],"postBlank":1)")),
     "- [X] a\n- [-] b\n\n"},
    {"unknown checkbox", LIST(ITEM("- ", R"("counter":null,"checkbox":"maybe","tag":null,"preBlank":0,"children":[],"postBlank":0)")),
     "!item: unknown checkbox state 'maybe'"},
    {"counter and nested list indentation",
     LIST(ITEM("1. ", R"("counter":3,"checkbox":null,"tag":null,"preBlank":0,"children":[)" PARAGRAPH("a\\n") ","
               LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[)" PARAGRAPH("b\\n") R"(],"postBlank":0)")) R"(],"postBlank":0)")),
     "1. [@3] a\n   - b\n"},
    {"preBlank ends the bullet line trimmed",
     LIST(ITEM("-   ", PLAIN R"("preBlank":1,"children":[)" PARAGRAPH("a\\n") R"(],"postBlank":0)")), "-\na\n"},
    {"tabs are not trimmed", LIST(ITEM("-\\t", PLAIN R"("preBlank":0,"children":[],"postBlank":0)")), "-\t"},
    {"description item",
     LIST(ITEM("- ", R"("counter":null,"checkbox":null,"tag":[)" TEXT("term") R"(],"preBlank":0,"children":[)" PARAGRAPH("def\\n")
               R"(],"postBlank":0)")),
     "- term :: def\n"},
    {"item without tag member", LIST(ITEM("+ ", R"("counter":null,"checkbox":null,"preBlank":0,"children":[)" PARAGRAPH("x\\n")
                                           R"(],"postBlank":0)")),
     "+ x\n"},
    {"item tag string", LIST(ITEM("- ", R"("counter":null,"checkbox":null,"tag":"t","preBlank":0,"children":[],"postBlank":0)")),
     "!item: 'tag' is neither array nor null"},
    {"drawer inside an item",
     LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[)" PARAGRAPH("a\\n")
               R"(,{"type":"drawer","name":"D","children":[],"postBlank":0}],"postBlank":0)")),
     "!item: child type 'drawer' at position 1 is not renderable inside an item yet"},
    {"table inside an item",
     LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[)" PARAGRAPH("a\\n") "," TABLE(ROW(CELL("x", "0")), "null")
               R"(],"postBlank":0)")),
     "!item: child type 'table' at position 1 is not renderable inside an item yet"},
    {"item child without type", LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[{"kind":"x"}],"postBlank":0)")),
     "!node with no string 'type' field"},
    {"nested list with null affiliated",
     LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[{"type":"list","kind":"unordered","children":[],"postBlank":0,"affiliated":null}],"postBlank":0)")),
     "!item: a nested list carrying affiliated keywords is not renderable yet"},
    {"literal block with affiliated in an item",
     LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[{"type":"src-block","affiliated":[]}],"postBlank":0)")),
     "!item: a block carrying affiliated keywords inside an item is not renderable yet"},
    {"verse block with affiliated in an item",
     LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[{"type":"verse-block","affiliated":[]}],"postBlank":0)")),
     "!item: a greater block carrying affiliated keywords inside an item is not renderable yet"},
    {"blocks inside an item take the child indentation",
     LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[)" PARAGRAPH("a\\n")
               R"(,{"type":"quote-block","children":[)" PARAGRAPH("q\\n") R"(],"postBlank":1},
               {"type":"example-block","switches":null,"value":"#+end_example\n","postBlank":0},
               {"type":"verse-block","children":[)" TEXT("v\\n") R"(],"postBlank":0}],"postBlank":0)")),
     "- a\n  #+begin_quote\nq\n  #+end_quote\n\n  #+begin_example\n,#+end_example\n  #+end_example\n"
     "  #+begin_verse\nv\n  #+end_verse\n"},
    {"wide bullet counts characters",
     LIST(ITEM("10. ", PLAIN R"("preBlank":0,"children":[)" PARAGRAPH("a\\n") ","
               LIST(ITEM("- ", PLAIN R"("preBlank":0,"children":[],"postBlank":0)")) R"(],"postBlank":0)")),
     "10. a\n    -"},
    // Tables.
    {"widths from standard rows", TABLE(ROW(CELL("a", "0") "," CELL("bb", "0")) "," RULE "," ROW(CELL("ccc", "0")), "null"),
     "| a   | bb |\n|-----+----|\n| ccc |\n"},
    {"a cell's blanks count towards its width", TABLE(ROW(CELL("a", "1")) "," ROW(CELL("bc", "0")), "null"),
     "| a  |\n| bc |\n"},
    {"graphemes set the width", TABLE(ROW(CELL("e\u0301\u6f22", "0")) "," ROW(CELL("abc", "0")), "null"),
     "| e\u0301\u6f22  |\n| abc |\n"},
    {"row without cells", TABLE(ROW("") "," ROW(CELL("x", "0")), "null"), "|  |\n| x |\n"},
    {"only a rule row", TABLE(RULE, "null"), "!table: a rule row in a table with no standard row has no width to compute"},
    {"no rows", TABLE("", R"(["B","A"])"), "#+TBLFM: A\n#+TBLFM: B\n"},
    {"tblfm last entry first", TABLE(ROW(CELL("1", "0")), R"(["$2=1","$1=2"])"), "| 1 |\n#+TBLFM: $1=2\n#+TBLFM: $2=1\n"},
    {"tblfm absent", R"({"type":"table","children":[],"postBlank":0})", ""},
    {"tblfm non-string", TABLE("", R"(["a",1])"), "!table: non-string tblfm entry"},
    {"table.el value alone", R"({"type":"table","value":"+--+\n|a |\n+--+","children":[1],"tblfm":null,"postBlank":0})",
     "+--+\n|a |\n+--+"},
    {"unknown row kind", TABLE(R"({"type":"table-row","kind":"odd"})", "null"), "!table-row: unknown kind 'odd'"},
    {"cell fault before the row kind", TABLE(R"({"type":"table-row","kind":"odd"},)" ROW(R"({"children":[{"type":"x"}]})"), "null"),
     "!renderObject: unsupported object type 'x'"},
    {"row not an object", TABLE("1", "null"), "!table-row: node is not a JSON object"},
    {"row without kind", TABLE("{}", "null"), "!table-row: missing or non-string 'kind'"},
    {"standard row without cells", TABLE(R"({"kind":"standard"})", "null"), "!table-row: missing or non-array 'children'"},
    {"cell without postBlank", TABLE(ROW(R"({"children":[]})"), "null"), "!table-cell: missing or non-integer 'postBlank'"},
};

INSTANTIATE_TEST_SUITE_P(ListsAndTables, OrgRendererListTableTest, ::testing::ValuesIn(listTableCases),
                         [](const auto& info) { return caseName(info.param.name); });

} // namespace
} // namespace voxlet::org::test
