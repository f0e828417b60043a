/*
 * Checks how Org source is cut into headlines, sections and elements, by comparing a text dump of
 * the parsed tree with an expected string. In a dump a node's fields stand in braces and its
 * children in square brackets, and a refused input gives a text starting with "error:". Most
 * inputs are ParseCase rows of a name, a source and a dump, run through DocumentCase; the separate
 * tests call parsed() with {true} to get spans as well, or refusal() to see whether the parser
 * gives up. Blank lines matter throughout, since they are counted as preBlank or postBlank and can
 * change what the next line means.
 */
#include "ParserTestSupport.hpp"

namespace voxlet::org::test {
namespace {

// Headlines, sections, element runs, the dispatcher and paragraphs.
INSTANTIATE_TEST_SUITE_P(Headlines, DocumentCase, ::testing::Values(
    // No headline here; the stars still make emphasis, and "*" and a tab end a paragraph.
    ParseCase{"noSpaceTabOrOnlyStarsIsNoHeadline", "*Title\n**\n*\tx\n",
              "section[paragraph[bold[\"Title\\n*\"] \"\\n\"] paragraph[\"*\\tx\\n\"]]"},
    ParseCase{"starAndSpaceHasOneEmptyTitleText", "* \n", "headline{level=1 trueLevel=1 title=[\"\"]}"},
    ParseCase{"allParts", "** TODO [#A] COMMENT Title :tag1:tag2:\n",
              "headline{level=2 trueLevel=2 todo=\"TODO\" priority=\"A\" commented tags=(\"tag1\" \"tag2\") "
              "title=[\"Title\"]}"},
    ParseCase{"commentIsCaseSensitiveAndWholeWord", "* comment Title\n* COMMENTS x\n",
              "headline{level=1 trueLevel=1 title=[\"comment Title\"]} headline{level=1 trueLevel=1 title=[\"COMMENTS x\"]}"},
    ParseCase{"priorityNeedsItsClosingBracket", "* [#AB] x\n* [#1]x\n",
              "headline{level=1 trueLevel=1 title=[\"[#AB] x\"]} headline{level=1 trueLevel=1 priority=\"1\" title=[\"x\"]}"},
    ParseCase{"emptyTagsAreKept", "* Title :a::b:\n",
              "headline{level=1 trueLevel=1 tags=(\"a\" \"\" \"b\") title=[\"Title\"]}"},
    ParseCase{"shortTagRunStaysInTitle", "* Title ::\n", "headline{level=1 trueLevel=1 title=[\"Title ::\"]}"},
    ParseCase{"tagsOnlyGiveAnEmptyTitleText", "* :tag:\n", "headline{level=1 trueLevel=1 tags=(\"tag\") title=[\"\"]}"},
    ParseCase{"tagsNeedNoBlankBefore", "* Title:tag:\n", "headline{level=1 trueLevel=1 tags=(\"tag\") title=[\"Title\"]}"},
    ParseCase{"todoAloneHasEmptyTitle", "* TODO\n* TODO \n",
              "headline{level=1 trueLevel=1 todo=\"TODO\" title=[]} headline{level=1 trueLevel=1 todo=\"TODO\" title=[\"\"]}"},
    ParseCase{"oddLevels", "#+STARTUP: indent odd\n*** three\n",
              "section[keyword{key=\"STARTUP\" value=\"indent odd\"}] headline{level=2 trueLevel=3 title=[\"three\"]}"},
    ParseCase{"oddIsExactLowerCase", "#+STARTUP: ODD\n*** three\n",
              "section[keyword{key=\"STARTUP\" value=\"ODD\"}] headline{level=3 trueLevel=3 title=[\"three\"]}"},
    ParseCase{"blankBeforeDeeperHeadlineIsPreBlank", "* a\n\n** b\n",
              "headline{level=1 trueLevel=1 title=[\"a\"] preBlank=1}[headline{level=2 trueLevel=2 title=[\"b\"]}]"},
    ParseCase{"blankBeforeSiblingIsPostBlank", "* a\n\n* b\n",
              "headline{level=1 trueLevel=1 title=[\"a\"] postBlank=1} headline{level=1 trueLevel=1 title=[\"b\"]}"},
    ParseCase{"blankBeforeContentsIsPreBlankAndAllowsNoPlanning", "* a\n\nSCHEDULED: <2024-05-01>\n\n* b\n",
              "headline{level=1 trueLevel=1 title=[\"a\"] preBlank=1}[section[paragraph{postBlank=1}[\"SCHEDULED: \" "
              "timestamp{kind=active start=2024-05-01} \"\\n\"]]] headline{level=1 trueLevel=1 title=[\"b\"]}"},
    ParseCase{"nestingFollowsStarCounts", "* one\n*** three\n** two\n",
              "headline{level=1 trueLevel=1 title=[\"one\"]}[headline{level=3 trueLevel=3 title=[\"three\"]} "
              "headline{level=2 trueLevel=2 title=[\"two\"]}]"}),
    caseName);

// A headline's span takes in its deeper headlines and stops where the next one of its own or a
// higher level begins. Its section is narrower and ends at the first headline of whatever level.
TEST(HeadlineSpanTest, SpansRunToTheNextHeadlineOfSameOrHigherLevel) {
    // The numbers after @ are begin and end, then the contents' begin and end where there are
    // contents, with each end exclusive. The blank first line is offset 0 and belongs to no node,
    // so "* a" begins at 1. Its contents start at 5, after the title line, and run to 12, where "*
    // c" begins. The section holds only "x" and its newline, 5 to 7. "** b" has no contents and so
    // shows just 7,12, and "* c" ends at 16, the length of the source.
    EXPECT_EQ(parsed("\n* a\nx\n** b\n* c\n", {true}),
              "headline{level=1 trueLevel=1 title=[\"a\"] @1,12,5,12}[section{@5,7,5,7}[paragraph{@5,7,5,7}[\"x\\n\"]] "
              "headline{level=2 trueLevel=2 title=[\"b\"] @7,12}] headline{level=1 trueLevel=1 title=[\"c\"] @12,16}");
}

// Position decides these cases. A property drawer counts as one only directly after the headline's
// planning line, or after the comment that opens the zeroth section; with a blank line between,
// the same text becomes an ordinary drawer holding a paragraph. "#+NAME:" attaches only to an
// element on the very next line that accepts it, such as the table; before a blank line, at the
// end of the run or before a clock line it stays a keyword. A quote block whose body opens with a
// blank line refuses the whole document, so that row expects an error text instead of a tree.
INSTANTIATE_TEST_SUITE_P(ElementRuns, DocumentCase, ::testing::Values(
    ParseCase{"planningThenPropertyDrawer", "* h\nSCHEDULED: <2024-05-01 Wed>\n:PROPERTIES:\n:ID: abc-1\n:END:\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[planning{scheduled=(timestamp{kind=active "
              "start=2024-05-01/Wed})} property-drawer[node-property{key=\"ID\" value=\"abc-1\"}]]]"},
    ParseCase{"blankBeforeDrawerMakesItOrdinary", "* h\nSCHEDULED: <2024-05-01 Wed>\n\n:PROPERTIES:\n:ID: a\n:END:\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[planning{scheduled=(timestamp{kind=active "
              "start=2024-05-01/Wed}) postBlank=1} drawer{name=\"PROPERTIES\"}[paragraph[\":ID: a\\n\"]]]]"},
    ParseCase{"zerothSectionCommentThenPropertyDrawer", "# c\n:PROPERTIES:\n:A: 1\n:END:\n",
              "section[comment{value=\"c\"} property-drawer[node-property{key=\"A\" value=\"1\"}]]"},
    ParseCase{"zerothSectionBlankBeforeDrawer", "# c\n\n:PROPERTIES:\n:A: 1\n:END:\n",
              "section[comment{value=\"c\" postBlank=1} drawer{name=\"PROPERTIES\"}[paragraph[\":A: 1\\n\"]]]"},
    ParseCase{"nameAttachesToTable", "#+NAME: tbl\n| a |\n",
              "section[table{aff={NAME:\"tbl\"}}[table-row{kind=standard}[table-cell[\"a\"]]]]"},
    ParseCase{"nameBeforeBlankIsAKeyword", "#+NAME: x\n\npara\n",
              "section[keyword{key=\"NAME\" value=\"x\" postBlank=1} paragraph[\"para\\n\"]]"},
    ParseCase{"nameAtRunEndIsAKeyword", "text\n#+NAME: x\n",
              "section[paragraph[\"text\\n\"] keyword{key=\"NAME\" value=\"x\"}]"},
    ParseCase{"twoBlankLinesAfterParagraph", "a\n\n\nb\n", "section[paragraph{postBlank=2}[\"a\\n\"] paragraph[\"b\\n\"]]"},
    ParseCase{"leadingBlankInQuoteRefuses", "#+begin_quote\n\nx\n#+end_quote\n",
              "error: leading blank line inside a greater-block body"},
    ParseCase{"affiliatedBeforeClockIsAKeyword", "#+NAME: n\nCLOCK: => 1:00\n",
              "section[keyword{key=\"NAME\" value=\"n\"} clock{duration=\"1:00\"}]"}),
    caseName);

// Two extensions of a span meet here: the caption line moves the paragraph's begin forward to
// itself, and the trailing blank lines move its end, while the contents keep to the paragraph's
// own text.
TEST(ElementRunTest, BlankLinesExtendTheLastSpanAndAffiliatedLinesStartIt) {
    // "#+CAPTION: c" and its newline fill offsets 0 to 12, so the contents begin at 13 and end at
    // 15, after "p" and its newline. The two blank lines at 15 and 16 give postBlank=2 and carry
    // the span to 17, the end of the source.
    EXPECT_EQ(parsed("#+CAPTION: c\np\n\n\n", {true}),
              "section{@0,17,0,17}[paragraph{postBlank=2 aff={CAPTION:([\"c\"])} @0,17,13,15}[\"p\\n\"]]");
}

// The headline ends the run, so the "#+NAME:" line has no element left to attach to. The parse
// still has to go through, and refusal() reports that as the text "no refusal".
TEST(ElementRunTest, AffiliatedKeywordsBeforeAKindWithoutTheFieldRefuse) {
    // Every element that can follow affiliated lines has the field, but a
    // clock line refuses to take them: it stays a keyword.
    EXPECT_EQ(refusal("#+NAME: n\n* h\n"), "no refusal");
}

// A construct that needs a closing line is recognised only when that line exists: without it
// "#+begin_src", "#+begin:" and ":D:" stay paragraph text, and the same check decides whether they
// end a paragraph already under way. Other limits shown are five dashes for a rule, column zero
// for a diary sexp, and two blank lines to end a footnote definition: one blank line keeps "still"
// inside, two leave "out" outside. A keyword's key is upcased and runs to the last colon before
// the blank, so "#+title:x:y z" gives key "TITLE:X" and value "y z".
INSTANTIATE_TEST_SUITE_P(ElementDispatch, DocumentCase, ::testing::Values(
    ParseCase{"horizontalRule", "-----\n  ------  \n----\n",
              "section[horizontal-rule horizontal-rule paragraph[\"----\\n\"]]"},
    ParseCase{"commentLinesJoin", "# a\n#\n# b\n", "section[comment{value=\"a\\n\\nb\"}]"},
    ParseCase{"latexEnvironmentOneLine", "\\begin{equation}x=1\\end{equation}\n",
              "section[latex-environment{value=\"\\\\begin{equation}x=1\\\\end{equation}\\n\"}]"},
    ParseCase{"latexEnvironmentFoldsCase", "\\BEGIN{Eq}\na\n\\end{eq}\n",
              "section[latex-environment{value=\"\\\\BEGIN{Eq}\\na\\n\\\\end{eq}\\n\"}]"},
    // Not a block; in the paragraph "_src" is a subscript.
    ParseCase{"unclosedSrcIsParagraph", "#+begin_src\nx\n",
              "section[paragraph[\"#+begin\" subscript[\"src\"] \"\\nx\\n\"]]"},
    ParseCase{"unclosedDynamicBlockIsNoKeyword", "#+begin: clocktable\n",
              "section[paragraph[\"#+begin: clocktable\\n\"]]"},
    ParseCase{"footnoteDefinitionContinues", "[fn:1] Text\nmore\n\nstill\n\n\nout\n",
              "section[footnote-definition{label=\"1\" postBlank=2}[paragraph{postBlank=1}[\"Text\\nmore\\n\"] "
              "paragraph[\"still\\n\"]] paragraph[\"out\\n\"]]"},
    ParseCase{"footnoteDefinitionEndsAtNextDefinition", "[fn:1] a\n[fn:2] b\n",
              "section[footnote-definition{label=\"1\"}[paragraph[\"a\\n\"]] footnote-definition{label=\"2\"}[paragraph[\"b\\n\"]]]"},
    ParseCase{"footnoteLabelAloneCountsPreBlank", "[fn:1]\nText\n",
              "section[footnote-definition{label=\"1\" preBlank=1}[paragraph[\"Text\\n\"]]]"},
    ParseCase{"footnoteDefinitionWithoutBody", "[fn:x]\n", "section[footnote-definition{label=\"x\"}]"},
    ParseCase{"diarySexpAtColumnZero", "%%(diary-float t 4 2)\n  %%(x)\n",
              "section[diary-sexp{value=\"%%(diary-float t 4 2)\"} paragraph[\"  %%(x)\\n\"]]"},
    ParseCase{"babelCall", "#+CALL: build(target=all)\n", "section[babel-call{value=\"build(target=all)\"}]"},
    ParseCase{"paragraphEndsBeforeItem", "text\n- item\n",
              "section[paragraph[\"text\\n\"] list{kind=unordered}[item{bullet=\"- \"}[paragraph[\"item\\n\"]]]]"},
    ParseCase{"paragraphEndsAtLoneStar", "text\n*\n", "section[paragraph[\"text\\n\"] paragraph[\"*\\n\"]]"},
    ParseCase{"paragraphContinuesOverStarText", "text\n*text\n", "section[paragraph[\"text\\n*text\\n\"]]"},
    ParseCase{"paragraphEndsAtClosedBlockOnly", "a\n#+begin_x\nb\n#+begin_example\nc\n#+end_example\n",
              "section[paragraph[\"a\\n#+begin\" subscript[\"x\"] \"\\nb\\n\"] example-block{value=\"c\\n\"}]"},
    ParseCase{"paragraphEndsAtDrawerWithEnd", "a\n:D:\nb\n:END:\n",
              "section[paragraph[\"a\\n\"] drawer{name=\"D\"}[paragraph[\"b\\n\"]]]"},
    ParseCase{"paragraphKeepsDrawerWithoutEnd", "a\n:D:\nb\n", "section[paragraph[\"a\\n:D:\\nb\\n\"]]"},
    ParseCase{"keywordLine", "#+TITLE: My notes\n#+title:x:y z\n#+ TITLE: x\n#+TITLE\n",
              "section[keyword{key=\"TITLE\" value=\"My notes\"} keyword{key=\"TITLE:X\" value=\"y z\"} "
              "paragraph[\"#+ TITLE: x\\n#+TITLE\\n\"]]"}),
    caseName);

} // namespace
} // namespace voxlet::org::test
