/*
 * Renders JSON trees of single elements to Org text and compares the result byte for byte. A row
 * of elementCases runs through OrgRendererElementTest, where renderOutcome yields the text or, on
 * a refusal, '!' and the message, so that text and faults share one expected column. The tests
 * after the table call the block, escaping and clock helpers directly, with prefixes and odd
 * values that the table does not pass. The tests share no state, so a row can be added or moved
 * without touching the others.
 */
#include "OrgCore/Renderer/OrgRenderer.hpp"

#include "RenderCase.hpp"

#include <gtest/gtest.h>

namespace voxlet::org::test {
namespace {

// Empty, because GoogleTest needs a fixture class only to tie the suite's name to its parameter
// type.
class OrgRendererElementTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(OrgRendererElementTest, RendersOrRefuses) {
    const RenderCase& c = GetParam();
    // The row goes in as JSON text and the element is rendered without a document around it. That
    // is why an unsupported type is reported by renderElement itself, with no outer node involved.
    EXPECT_EQ(renderOutcome([](const OrgJSON& node) { return OrgRenderer::renderElement(node); }, c.json), c.expected)
        << c.name;
}

// Works by joining adjacent string literals, so v has to be a literal and not a variable. The
// value ends up inside JSON text: a line feed is passed as "\\n", which C++ turns into a backslash
// and an n, and JSON then into the line feed. A bare "\n" would put a raw control character into
// the JSON string.
#define TEXT(v) R"({"type":"text","value":")" v R"("})"
// A paragraph adds no line end of its own, so callers that want a finished line put "\\n" at the
// end of v; with "a" alone the output is just 'a'.
#define PARAGRAPH(v) R"({"type":"paragraph","children":[)" TEXT(v) R"(],"postBlank":0})"
// Ends in a comma, so another member must follow it; both users go on with "end". The hour 9 and
// minute 0 are stored as plain numbers and are expected back padded, as 09:00.
#define TS_START R"("start":{"year":2024,"month":5,"day":6,"dayname":"Mon","hour":9,"minute":0},)"
// The kind picks the brackets: 'active' is expected as <2024-05-06 Mon 09:00>, while the clock
// row's 'inactive-range' gives square brackets with '--' between start and end.
#define TIMESTAMP(kind) R"({"type":"timestamp","kind":")" kind R"(","rangeType":null,)" TS_START \
    R"("end":null,"repeater":null,"delay":null,"postBlank":0})"

// Rows hold a name, the JSON and the expected outcome. Line ends differ by type: a horizontal rule
// with postBlank 0 still ends its line, but fixed width does not, so 'x' with postBlank 1 gives ':
// x' and a single line feed. The last two rows pin the order of checks: an element's own fields
// are read first, then 'affiliated', then 'postBlank', although affiliated keywords are written
// above the element. A tree with several faults therefore reports the earliest one in that order.
const RenderCase elementCases[] = {
    {"section", R"({"type":"section","children":[)" PARAGRAPH("a\\n") R"(],"postBlank":1})", "a\n\n"},
    {"paragraph adds no line end", PARAGRAPH("a"), "a"},
    {"keyword", R"({"type":"keyword","key":"TITLE","value":"Notes","postBlank":0})", "#+TITLE: Notes\n"},
    {"keyword empty value", R"({"type":"keyword","key":"K","value":"","postBlank":0})", "#+K: \n"},
    {"babel call", R"j({"type":"babel-call","value":"f(x=1)","postBlank":0})j", "#+CALL: f(x=1)\n"},
    {"babel call empty", R"({"type":"babel-call","value":"","postBlank":0})", "#+CALL:\n"},
    {"diary sexp", R"j({"type":"diary-sexp","value":"%%(diary-float t 4 2)","postBlank":0})j",
     "%%(diary-float t 4 2)\n"},
    {"comment with an empty line", R"({"type":"comment","value":"a\n\nb","postBlank":0})", "# a\n#\n# b\n"},
    {"fixed width postBlank 1", R"({"type":"fixed-width","value":"x","postBlank":1})", ": x\n"},
    {"fixed width postBlank 0", R"({"type":"fixed-width","value":"x\n","postBlank":0})", ": x\n:"},
    {"horizontal rule", R"({"type":"horizontal-rule","postBlank":0})", "-----\n"},
    {"property drawer",
     R"({"type":"property-drawer","children":[{"type":"node-property","key":"ID","value":"x","postBlank":0}],"postBlank":0})",
     ":PROPERTIES:\n:ID: x\n:END:\n"},
    {"node property null value", R"({"type":"node-property","key":"ID","value":null,"postBlank":0})",
     "!node-property: missing or non-string 'value'"},
    {"drawer", R"({"type":"drawer","name":"NOTE","children":[)" PARAGRAPH("n\\n") R"(],"postBlank":0})",
     ":NOTE:\nn\n:END:\n"},
    {"quote block", R"({"type":"quote-block","children":[)" PARAGRAPH("q\\n") R"(],"postBlank":0})",
     "#+begin_quote\nq\n#+end_quote\n"},
    {"center block", R"({"type":"center-block","children":[],"postBlank":0})", "#+begin_center\n#+end_center\n"},
    {"special block", R"({"type":"special-block","blockType":"Aside","parameters":"p q","children":[],"postBlank":0})",
     "#+begin_Aside p q\n#+end_Aside\n"},
    {"special block no parameters",
     R"({"type":"special-block","blockType":"x","parameters":null,"children":[],"postBlank":0})",
     "#+begin_x\n#+end_x\n"},
    {"verse block", R"({"type":"verse-block","children":[)" TEXT("  v\\n") R"(],"postBlank":0})",
     "#+begin_verse\n  v\n#+end_verse\n"},
    {"src block header",
     R"({"type":"src-block","language":"sh","switches":null,"params":":results none","value":"ls\n","postBlank":0})",
     "#+begin_src sh :results none\nls\n#+end_src\n"},
    {"src block escapes its own end line",
     R"({"type":"src-block","language":null,"switches":null,"params":null,"value":"  #+END_SRC \n#+begin_src\n","postBlank":0})",
     "#+begin_src\n  ,#+END_SRC \n#+begin_src\n#+end_src\n"},
    {"example block keeps a src end line",
     R"({"type":"example-block","switches":"-n","value":"#+end_src\n#+end_example\n","postBlank":0})",
     "#+begin_example -n\n#+end_src\n,#+end_example\n#+end_example\n"},
    {"escaping headlines and commas",
     R"({"type":"example-block","switches":null,"value":"* h\n*x\n  * y\n,* z\n ,,#+k\n,a\n","postBlank":0})",
     "#+begin_example\n,* h\n*x\n  * y\n,,* z\n ,,,#+k\n,a\n#+end_example\n"},
    {"export block backend lowered",
     R"({"type":"export-block","backend":"HTML","value":"<b/>\n","postBlank":0})",
     "#+begin_export html\n<b/>\n#+end_export\n"},
    {"comment block unescaped", R"({"type":"comment-block","value":"* h\n#+end_comment\n","postBlank":0})",
     "#+begin_comment\n* h\n#+end_comment\n#+end_comment\n"},
    {"latex environment", R"({"type":"latex-environment","value":"\\begin{x}\n\\end{x}\n","postBlank":0})",
     "\\begin{x}\n\\end{x}\n"},
    {"dynamic block",
     R"({"type":"dynamic-block","blockName":"clocktable","arguments":":scope file","children":[],"postBlank":0})",
     "#+BEGIN: clocktable :scope file\n#+END:\n"},
    {"footnote definition preBlank 0",
     R"({"type":"footnote-definition","preBlank":0,"label":"1","children":[)" PARAGRAPH("note\\n") R"(],"postBlank":0})",
     "[fn:1] note\n"},
    {"footnote definition preBlank 1",
     R"({"type":"footnote-definition","preBlank":1,"label":"1","children":[)" PARAGRAPH("note\\n") R"(],"postBlank":0})",
     "[fn:1]\nnote\n"},
    {"headline in full",
     R"({"type":"headline","trueLevel":2,"level":1,"todo":"TODO","priority":"A","commented":true,"title":[)" TEXT("Plan")
     R"(],"tags":["work","x"],"preBlank":1,"children":[],"postBlank":0})",
     "** TODO [#A] COMMENT Plan :work:x:\n\n"},
    {"headline trueLevel wins over level",
     R"({"type":"headline","trueLevel":3,"level":2,"todo":null,"priority":null,"commented":false,"title":[],"tags":[],"preBlank":0,"children":[],"postBlank":0})",
     "*** \n"},
    {"headline non-string tag",
     R"({"type":"headline","trueLevel":1,"level":1,"todo":null,"priority":null,"commented":false,"title":[],"tags":[1],"preBlank":0,"children":[],"postBlank":0})",
     "!headline: non-string tag"},
    {"planning",
     R"({"type":"planning","scheduled":)" TIMESTAMP("active") R"(,"deadline":)" TIMESTAMP("active")
     R"(,"closed":null,"postBlank":0})",
     "SCHEDULED: <2024-05-06 Mon 09:00> DEADLINE: <2024-05-06 Mon 09:00>\n"},
    {"planning missing closed", R"({"type":"planning","scheduled":)" TIMESTAMP("active") R"(,"deadline":null,"postBlank":0})",
     "!planning: missing 'closed'"},
    {"planning all null", R"({"type":"planning","scheduled":null,"deadline":null,"closed":null,"postBlank":0})",
     "!planning: all three keywords null"},
    {"clock with duration",
     R"({"type":"clock","value":{"kind":"inactive-range","rangeType":"daterange",)" TS_START
     R"("end":{"year":2024,"month":5,"day":6,"dayname":"Mon","hour":10,"minute":5},"repeater":null,"delay":null},"duration":"1:05","postBlank":0})",
     "CLOCK: [2024-05-06 Mon 09:00]--[2024-05-06 Mon 10:05] =>  1:05\n"},
    {"clock without value or duration", R"({"type":"clock","value":null,"duration":null,"postBlank":0})", "CLOCK:\n"},
    {"clock long duration", R"({"type":"clock","value":null,"duration":"12:30","postBlank":0})", "CLOCK: => 12:30\n"},
    {"clock missing value", R"({"type":"clock","duration":null,"postBlank":0})", "!clock: missing 'value'"},
    {"unknown element", R"({"type":"item"})", "!renderElement: unsupported element type 'item'"},
    {"object kind as element", R"({"type":"bold"})", "!renderElement: unsupported element type 'bold'"},
    // Affiliated keywords.
    {"affiliated name and caption",
     R"({"type":"paragraph","children":[)" TEXT("p\\n") R"(],"postBlank":0,"affiliated":[{"key":"NAME","value":"t"},
        {"key":"CAPTION","value":[{"short":[)" TEXT("S") R"(],"long":[)" TEXT("Long") R"(]},{"long":[)" TEXT("L2") R"(]}]}]})",
     "#+NAME: t\n#+CAPTION[S]: Long\n#+CAPTION: L2\np\n"},
    {"affiliated string array and results",
     R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[{"key":"HEADER","value":["a","b"]},
        {"key":"RESULTS","value":{"hash":"h1","value":"v"}},{"key":"RESULTS","value":{"hash":null,"value":""}},
        {"key":"ATTR_X","value":[]}]})",
     "#+HEADER: a\n#+HEADER: b\n#+RESULTS[h1]: v\n#+RESULTS: \n"},
    {"affiliated null", R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":null})",
     "!paragraph: 'affiliated' is not an array"},
    {"affiliated entry without value", R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[{"key":"K"}]})",
     "!paragraph: affiliated entry is not a {key, value} object"},
    {"affiliated number", R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[{"key":"K","value":1}]})",
     "!paragraph: affiliated 'K' is neither string nor array"},
    {"affiliated object with long",
     R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[{"key":"K","value":{"long":[]}}]})",
     "!paragraph: affiliated 'K' is neither string nor array"},
    {"affiliated bad array entry",
     R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[{"key":"K","value":[1]}]})",
     "!paragraph: affiliated 'K' entry is neither string nor long/short pair"},
    {"affiliated bad short",
     R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[{"key":"K","value":[{"long":[],"short":"s"}]}]})",
     "!paragraph: affiliated 'K' short is neither an object array nor null"},
    {"affiliated results without value",
     R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[{"key":"K","value":{"hash":"h"}}]})",
     "!paragraph: affiliated 'K' object has no string 'value'"},
    {"affiliated bad hash",
     R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[{"key":"K","value":{"hash":1,"value":"v"}}]})",
     "!paragraph: affiliated 'K' hash is neither string nor null"},
    {"element fault before affiliated fault",
     R"({"type":"keyword","key":"K","postBlank":0,"affiliated":null})", "!keyword: missing or non-string 'value'"},
    {"affiliated fault before postBlank fault",
     R"({"type":"keyword","key":"K","value":"v","affiliated":null})", "!keyword: 'affiliated' is not an array"},
};

// GoogleTest takes only letters, digits and underscores in a test name and wants it unique within
// the suite. Row names contain blanks, so they go through caseName, and two rows must not come out
// of it alike.
INSTANTIATE_TEST_SUITE_P(Elements, OrgRendererElementTest, ::testing::ValuesIn(elementCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(OrgRendererLiteralTest, LiteralAndGreaterBlocksWriteTheirPrefixOnDelimitersOnly) {
    const OrgJSON quote = OrgJSON::fromText(R"({"type":"quote-block","children":[)" PARAGRAPH("q\\n") R"(],"postBlank":0})");
    // The prefix goes before the begin and end lines, while 'q' stays at the left margin. A caller
    // that indents a block has to indent its contents separately.
    EXPECT_EQ(OrgRenderer::renderGreaterBlock(quote, "quote", "  "), "  #+begin_quote\nq\n  #+end_quote\n");
    const OrgJSON src = OrgJSON::fromText(
        R"({"type":"src-block","language":null,"switches":null,"params":null,"value":"a\nb\n","postBlank":0})");
    // The same holds for literal text: three blanks before each delimiter, none before 'a' or 'b',
    // so the stored value is not altered by the indentation.
    EXPECT_EQ(OrgRenderer::renderLiteralBlock(src, "src-block", "   "), "   #+begin_src\na\nb\n   #+end_src\n");
    // The refusal follows the type name passed in, not the node, which is a valid src-block. A
    // verse block keeps children where literal blocks keep a 'value' string, so it cannot take
    // this path.
    EXPECT_EQ(renderOutcome([](const OrgJSON& n) { return OrgRenderer::renderLiteralBlock(n, "verse-block", ""); },
                            src),
              "!renderLiteralBlock: 'verse-block' is not a literal block");
}

// A value line that the parser would take for a headline or for the block's own end line has to
// get a comma, or the block would be cut short when read again. Lines that are harmless must stay
// as they are.
TEST(OrgRendererLiteralTest, EscapingFollowsTheParsersLineTests) {
    struct Case {
        std::string_view value;
        std::string_view type;
        std::string_view escaped;
    };
    // The comma goes after the indentation, and the end line is matched whole and without regard
    // to case: '#+end_srcx' stays, and so does '#+end_src' inside an example. A bare star needs to
    // stand at the line start with a blank after its stars; a tab or nothing is not enough. Once a
    // line already starts with commas the test is wider: ',,*' and ',#+anything' both gain one
    // more, so that taking one comma off gives back the stored line.
    const Case cases[] = {
        {"#+end_src", "src", ",#+end_src"},
        {"\t#+End_Src\t", "src", "\t,#+End_Src\t"},
        {"#+end_srcx", "src", "#+end_srcx"},
        {"#+end_src", "example", "#+end_src"},
        {"#+begin_src", "src", "#+begin_src"},
        {"** two", "src", ",** two"},
        {"*\tno", "src", "*\tno"},
        {"*", "src", "*"},
        {" * indented", "src", " * indented"},
        {",,*", "src", ",,,*"},
        {",#+anything", "example", ",,#+anything"},
        {",#x", "example", ",#x"},
        {"", "src", ""},
        {"a\n\n", "src", "a\n\n"},
        {"é\n* ü", "src", "é\n,* ü"},
    };
    for (const Case& c : cases) {
        // The type is the bare word, 'src' and not 'src-block', since it is compared with what
        // follows '#+end_'.
        EXPECT_EQ(OrgRenderer::escapedBlockValue(c.value, c.type), c.escaped) << c.value;
    }
}

// One hour digit, a colon and two minute digits get the blank, which makes '1:05' as wide as
// '10:05'. In a clock line it comes on top of the blank after the arrow, hence the two blanks in
// '=>  1:05'.
TEST(OrgRendererClockTest, DurationsGetOneBlankBeforeASingleHourDigit) {
    EXPECT_EQ(OrgRenderer::formattedClockDuration("1:05"), " 1:05");
    EXPECT_EQ(OrgRenderer::formattedClockDuration("10:05"), "10:05");
    // From here on the text does not have that shape: too few or too many minute digits, a letter
    // for the hour, no colon, nothing at all. It comes back unchanged and raises no fault.
    EXPECT_EQ(OrgRenderer::formattedClockDuration("1:5"), "1:5");
    EXPECT_EQ(OrgRenderer::formattedClockDuration("1:055"), "1:055");
    EXPECT_EQ(OrgRenderer::formattedClockDuration("a:05"), "a:05");
    EXPECT_EQ(OrgRenderer::formattedClockDuration("105"), "105");
    EXPECT_EQ(OrgRenderer::formattedClockDuration(""), "");
}

} // namespace
} // namespace voxlet::org::test
