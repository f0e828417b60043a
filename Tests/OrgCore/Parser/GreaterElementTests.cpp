/*
 * Feeds short Org texts through DocumentCase and compares the dumped tree with an expected string,
 * one table for each family of elements. In a dump, attributes stand in braces and children in
 * square brackets, while unset attributes such as postBlank are left out. Much of the data covers
 * near misses, where a malformed construct falls back to paragraphs or keywords. A block, for
 * instance, needs its end line before the next headline: without it, "#+begin_quote" becomes
 * paragraph text whose "_quote" reads as a subscript. End lines match in either case but accept
 * only blanks after the name.
 */
#include "ParserTestSupport.hpp"

namespace voxlet::org::test {
namespace {

// Blocks, drawers, keywords, lists, tables and fixed-width areas.
INSTANTIATE_TEST_SUITE_P(Blocks, DocumentCase, ::testing::Values(
    ParseCase{"src", "#+begin_src python\nprint(1)\n#+END_SRC\n",
              "section[src-block{language=\"python\" value=\"print(1)\\n\"}]"},
    ParseCase{"srcHead", "#+BEGIN_SRC emacs-lisp -n 10 -r :tangle yes\n#+END_SRC\n",
              "section[src-block{language=\"emacs-lisp\" switches=\"-n 10 -r\" params=\":tangle yes\" value=\"\"}]"},
    ParseCase{"plusLetterIsParams", "#+BEGIN_SRC c +x\n#+END_SRC\n",
              "section[src-block{language=\"c\" params=\"+x\" value=\"\"}]"},
    ParseCase{"labelSwitchRunsToLastQuote", "#+BEGIN_SRC c -l \"(%s)\" -n \"x\" :p 1\n#+END_SRC\n",
              "section[src-block{language=\"c\" switches=\"-l \\\"(%s)\\\" -n \\\"x\\\"\" params=\":p 1\" value=\"\"}]"},
    ParseCase{"commaEscapeRemoved", "#+begin_src org\n,* a\n,,#+x\n#+end_src\n",
              "section[src-block{language=\"org\" value=\"* a\\n,#+x\\n\"}]"},
    ParseCase{"commentBlockKeepsComma", "#+begin_comment\n,* a\n#+end_comment\n",
              "section[comment-block{value=\",* a\\n\"}]"},
    ParseCase{"exampleSwitches", "#+BEGIN_EXAMPLE -n\n#+END_EXAMPLE\n#+BEGIN_EXAMPLE\t-n\n#+END_EXAMPLE\n",
              "section[example-block{switches=\"-n\" value=\"\"} example-block{value=\"\"}]"},
    ParseCase{"exportBackend", "#+BEGIN_EXPORT latex\nx\n#+END_EXPORT\n#+BEGIN_EXPORT latex extra\n#+END_EXPORT\n",
              "section[export-block{backend=\"LATEX\" value=\"x\\n\"} export-block{value=\"\"}]"},
    ParseCase{"specialBlock", "#+BEGIN_Note Title here\nbody\n#+END_Note\n",
              "section[special-block{blockType=\"Note\" parameters=\"Title here\"}[paragraph[\"body\\n\"]]]"},
    ParseCase{"headlineStopsTheEndSearch", "#+begin_quote\n* h\n#+end_quote\n",
              "section[paragraph[\"#+begin\" subscript[\"quote\"] \"\\n\"]] headline{level=1 trueLevel=1 title=[\"h\"]}"
              "[section[paragraph[\"#+end\" subscript[\"quote\"] \"\\n\"]]]"},
    ParseCase{"blocksOfOneTypeDoNotNest", "#+begin_quote\n#+begin_quote\nx\n#+end_quote\n#+end_quote\n",
              "section[quote-block[paragraph[\"#+begin\" subscript[\"quote\"] \"\\nx\\n\"]] "
              "paragraph[\"#+end\" subscript[\"quote\"] \"\\n\"]]"},
    ParseCase{"verseBodyIsObjects", "#+begin_verse\n a *b*\n#+end_verse\n#+begin_verse\n#+end_verse\n",
              "section[verse-block[\" a \" bold[\"b\"] \"\\n\"] verse-block]"},
    ParseCase{"endLineTrailingText", "#+begin_example\nx\n#+END_EXAMPLE x\n#+END_EXAMPLEX\n#+end_example  \n",
              "section[example-block{value=\"x\\n#+END_EXAMPLE x\\n#+END_EXAMPLEX\\n\"}]"},
    ParseCase{"dynamicBlock", "#+BEGIN: clocktable :scope file\n#+END:\n",
              "section[dynamic-block{blockName=\"clocktable\" arguments=\":scope file\"}]"},
    ParseCase{"dynamicBlockBlankArguments", "#+BEGIN: clocktable  \nx\n#+end\n",
              "section[dynamic-block{blockName=\"clocktable\" arguments=\" \"}[paragraph[\"x\\n\"]]]"},
    ParseCase{"dynamicBeginWithoutName", "#+BEGIN:\n#+END:\n",
              "section[keyword{key=\"BEGIN\" value=\"\"} keyword{key=\"END\" value=\"\"}]"}),
    caseName);

// A property drawer needs both its place under the headline and a body made only of property
// lines. Text before it, or one blank line inside, turns it into an ordinary drawer named
// PROPERTIES whose body is parsed as a paragraph. The key ends at the first colon, so
// ":header-args:python: x" gives key "header-args" and value "python: x", and blanks before a
// value are dropped. Names with a blank inside, or empty ones, open no drawer. A headline before
// ":END:" also prevents one: ":D:" becomes a paragraph, and ":END:" ends up as text under the
// headline.
INSTANTIATE_TEST_SUITE_P(Drawers, DocumentCase, ::testing::Values(
    ParseCase{"logbook", ":LOGBOOK:\nCLOCK: [2024-05-01 Wed 09:00]\n:END:\n",
              "section[drawer{name=\"LOGBOOK\"}[clock{value=(timestamp{kind=inactive start=2024-05-01/Wed/9:0})}]]"},
    ParseCase{"propertyDrawerUnderHeadline", "* h\n:PROPERTIES:\n:ID: abc-1\n:Effort:  1:30\n:END:\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[property-drawer[node-property{key=\"ID\" "
              "value=\"abc-1\"} node-property{key=\"Effort\" value=\"1:30\"}]]]"},
    ParseCase{"propertiesNotAllowedGiveDrawer", "text\n:PROPERTIES:\n:ID: a\n:END:\n",
              "section[paragraph[\"text\\n\"] drawer{name=\"PROPERTIES\"}[paragraph[\":ID: a\\n\"]]]"},
    ParseCase{"blankLineMakesOrdinaryDrawer", "* h\n:PROPERTIES:\n:A: 1\n\n:END:\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[drawer{name=\"PROPERTIES\"}[paragraph{postBlank=1}"
              "[\":A: 1\\n\"]]]]"},
    ParseCase{"lowerCaseProperties", "* h\n:properties:\n:key:\n:k:v\n:end:\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[property-drawer[node-property{key=\"key\" "
              "value=\"\"} node-property{key=\"k\" value=\"v\"}]]]"},
    ParseCase{"propertyKeyEndsAtFirstColon", "* h\n:PROPERTIES:\n:header-args:python: x\n:END:\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[property-drawer[node-property{key=\"header-args\" "
              "value=\"python: x\"}]]]"},
    ParseCase{"noDrawerNames", ":my drawer:\n::\n:NOTE: text\n:END:\n",
              "section[paragraph[\":my drawer:\\n::\\n:NOTE: text\\n:END:\\n\"]]"},
    ParseCase{"headlineBeforeEnd", ":D:\n* h\n:END:\n",
              "section[paragraph[\":D:\\n\"]] headline{level=1 trueLevel=1 title=[\"h\"]}[section[paragraph[\":END:\\n\"]]]"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(Keywords, DocumentCase, ::testing::Values(
    ParseCase{"results", "#+RESULTS[a1b2]:\n| x |\n#+RESULTS:\n| y |\n",
              "section[table{aff={RESULTS:results(\"\" \"a1b2\")}}[table-row{kind=standard}[table-cell[\"x\"]]] "
              "table{aff={RESULTS:results(\"\")}}[table-row{kind=standard}[table-cell[\"y\"]]]]"},
    ParseCase{"attrLinesAndAliases", "#+ATTR_HTML: :width 50%\n#+attr_latex: :float t\n#+ATTR_HTML: :x\n#+SRCNAME: n\n"
                                     "#+HEADERS: h\npara\n",
              "section[paragraph{aff={ATTR_HTML:(\":width 50%\" \":x\") ATTR_LATEX:(\":float t\") NAME:\"n\" "
              "HEADER:(\"h\")}}[\"para\\n\"]]"},
    ParseCase{"badAttrNamesAreKeywords", "#+ATTR_: x\n#+ATTR_H+: x\npara\n",
              "section[keyword{key=\"ATTR_\" value=\"x\"} keyword{key=\"ATTR_H+\" value=\"x\"} paragraph[\"para\\n\"]]"},
    ParseCase{"nameIsNotDual", "#+NAME[x]: y\n", "section[keyword{key=\"NAME[X]\" value=\"y\"}]"},
    ParseCase{"lastNameWinsCaptionsAppend", "#+NAME: a\n#+CAPTION[s]: long *b*\n#+NAME: c\n#+CAPTION: two\np\n",
              "section[paragraph{aff={NAME:\"c\" CAPTION:([\"long \" bold[\"b\"]]/[\"s\"] [\"two\"])}}[\"p\\n\"]]"},
    ParseCase{"dualKeywordWithoutAttachment", "#+caption[s]: t\n\n", "section[keyword{key=\"CAPTION[S]\" value=\"t\" postBlank=1}]"},
    ParseCase{"todoSetFromTheText", "#+TODO: TODO NEXT | DONE CANCELLED\n* CANCELLED x\n",
              "section[keyword{key=\"TODO\" value=\"TODO NEXT | DONE CANCELLED\"}] "
              "headline{level=1 trueLevel=1 todo=\"CANCELLED\" title=[\"x\"]}"},
    ParseCase{"todoLineInsideSrcIsIgnored", "#+begin_src org\n#+TODO: NEXT\n#+end_src\n* NEXT x\n",
              "section[src-block{language=\"org\" value=\"#+TODO: NEXT\\n\"}] headline{level=1 trueLevel=1 title=[\"NEXT x\"]}"},
    ParseCase{"linkAbbreviation", "#+LINK: wiki https:w/%s\n[[wiki:Foo]] [[wiki::Bar]]\n",
              "section[keyword{key=\"LINK\" value=\"wiki https:w/%s\"} paragraph[link{linkType=regular pathType=\"https\" "
              "path=\"https:w/Foo\" postBlank=1} link{linkType=regular pathType=\"https\" path=\"https:w/Bar\"} \"\\n\"]]"},
    ParseCase{"linkAbbreviationHexifies", "#+LINK: w https:w/%h\n#+LINK: a x:\n#+LINK: f g%(f)\n[[w:a b]] [[a:t]] [[f:t]]\n",
              "section[keyword{key=\"LINK\" value=\"w https:w/%h\"} keyword{key=\"LINK\" value=\"a x:\"} "
              "keyword{key=\"LINK\" value=\"f g%(f)\"} paragraph[link{linkType=regular pathType=\"https\" "
              "path=\"https:w/a%20b\" postBlank=1} link{linkType=regular pathType=\"fuzzy\" path=\"x:t\" postBlank=1} "
              "link{linkType=regular pathType=\"fuzzy\" path=\"f:t\"} \"\\n\"]]"}),
    caseName);

// The first item fixes the kind of the list, so a "-" item after "1." still belongs to an ordered
// list. One blank line counts as postBlank of the item before it; two end the list and count on
// the list instead. Counters accept letters, "[@b]" being 2, but a number too large to hold leaves
// the whole marker as text. Text after a bullet on the same line is a paragraph even if it looks
// like a block start. Lines of an indented block stay in the item although they are not indented
// themselves. A star in column zero is a headline.
INSTANTIATE_TEST_SUITE_P(Lists, DocumentCase, ::testing::Values(
    ParseCase{"twoItems", "- a\n- b\n",
              "section[list{kind=unordered}[item{bullet=\"- \"}[paragraph[\"a\\n\"]] item{bullet=\"- \"}[paragraph[\"b\\n\"]]]]"},
    ParseCase{"orderedAndMixed", "1. one\n2) two\n- a\n",
              "section[list{kind=ordered}[item{bullet=\"1. \"}[paragraph[\"one\\n\"]] item{bullet=\"2) \"}"
              "[paragraph[\"two\\n\"]] item{bullet=\"- \"}[paragraph[\"a\\n\"]]]]"},
    ParseCase{"oneBlankLineKeepsTheList", "- a\n\n- b\n",
              "section[list{kind=unordered}[item{bullet=\"- \" postBlank=1}[paragraph[\"a\\n\"]] "
              "item{bullet=\"- \"}[paragraph[\"b\\n\"]]]]"},
    ParseCase{"twoBlankLinesEndTheList", "- a\n\n\n- b\n",
              "section[list{kind=unordered postBlank=2}[item{bullet=\"- \"}[paragraph[\"a\\n\"]]] "
              "list{kind=unordered}[item{bullet=\"- \"}[paragraph[\"b\\n\"]]]]"},
    ParseCase{"indentedLineContinues", "- a\n  continued\nafter\n",
              "section[list{kind=unordered}[item{bullet=\"- \"}[paragraph[\"a\\n  continued\\n\"]]] paragraph[\"after\\n\"]]"},
    ParseCase{"nested", "- a\n  - b\n- c\n",
              "section[list{kind=unordered}[item{bullet=\"- \"}[paragraph[\"a\\n\"] list{kind=unordered}"
              "[item{bullet=\"- \"}[paragraph[\"b\\n\"]]]] item{bullet=\"- \"}[paragraph[\"c\\n\"]]]]"},
    ParseCase{"indentedBlockKeepsUnindentedLines", "- a\n  #+begin_src\nx\n  #+end_src\n- b\n",
              "section[list{kind=unordered}[item{bullet=\"- \"}[paragraph[\"a\\n\"] src-block{value=\"x\\n\"}] "
              "item{bullet=\"- \"}[paragraph[\"b\\n\"]]]]"},
    ParseCase{"checkboxes", "- [X] done\n- [ ] open\n- [-] partly\n- [x] small\n",
              "section[list{kind=unordered}[item{bullet=\"- \" checkbox=on}[paragraph[\"done\\n\"]] "
              "item{bullet=\"- \" checkbox=off}[paragraph[\"open\\n\"]] item{bullet=\"- \" checkbox=trans}"
              "[paragraph[\"partly\\n\"]] item{bullet=\"- \"}[paragraph[\"small\\n\"]]]]"},
    ParseCase{"counters", "3. [@7] seven\n- [@b] x\n",
              "section[list{kind=ordered}[item{bullet=\"3. \" counter=7}[paragraph[\"seven\\n\"]] "
              "item{bullet=\"- \" counter=2}[paragraph[\"x\\n\"]]]]"},
    ParseCase{"counterTooLongIsText", "1. [@99999999999999999999] x\n",
              "section[list{kind=ordered}[item{bullet=\"1. \"}[paragraph[\"[@99999999999999999999] x\\n\"]]]]"},
    ParseCase{"descriptive", "- term :: definition\n- a::b\n",
              "section[list{kind=descriptive}[item{bullet=\"- \" tag=[\"term\"]}[paragraph[\"definition\\n\"]] "
              "item{bullet=\"- \"}[paragraph[\"a::b\\n\"]]]]"},
    ParseCase{"orderedItemsHaveNoTag", "1. term :: def\n",
              "section[list{kind=ordered}[item{bullet=\"1. \"}[paragraph[\"term :: def\\n\"]]]]"},
    ParseCase{"bareBullet", "-\n", "section[list{kind=unordered}[item{bullet=\"-\" postBlank=1}]]"},
    ParseCase{"bareBulletThenIndentedText", "-\n  text\n",
              "section[list{kind=unordered}[item{bullet=\"-\" preBlank=1}[paragraph[\"  text\\n\"]]]]"},
    ParseCase{"starBulletNeedsIndent", "+ a\n* b\n",
              "section[list{kind=unordered}[item{bullet=\"+ \"}[paragraph[\"a\\n\"]]]] headline{level=1 trueLevel=1 title=[\"b\"]}"},
    ParseCase{"indentedStarIsABullet", " * b\n", "section[list{kind=unordered}[item{bullet=\"* \"}[paragraph[\"b\\n\"]]]]"},
    ParseCase{"bulletLineRestIsAlwaysAParagraph", "- : x\n- #+BEGIN_SRC\n",
              "section[list{kind=unordered}[item{bullet=\"- \"}[paragraph[\": x\\n\"]] item{bullet=\"- \"}"
              "[paragraph[\"#+BEGIN\" subscript[\"SRC\"] \"\\n\"]]]]"},
    ParseCase{"noBullets", "1.5 kg\n-x\n12\n", "section[paragraph[\"1.5 kg\\n-x\\n12\\n\"]]"}),
    caseName);

// A fixed-width value leaves out its final newline and counts it in postBlank, so ": a" followed
// by one empty line has postBlank 2, and a last line without a newline has none. Formula lines
// right after a table are gathered last first, and "#+TBLFM:$4=1", with no blank after the colon,
// stays a keyword. A row's last cell may end at the line end; "||" holds one empty cell, a lone
// "|" none. A "+---+" table is kept as raw text only when a closing rule exists; otherwise the
// rule parses as strikethrough text and the rows form a normal table.
INSTANTIATE_TEST_SUITE_P(Tables, DocumentCase, ::testing::Values(
    ParseCase{"fixedWidth", ": line one\n:  indented\n",
              "section[fixed-width{value=\"line one\\n indented\" postBlank=1}]"},
    ParseCase{"emptyLineSplitsFixedWidth", ": a\n\n: b",
              "section[fixed-width{value=\"a\" postBlank=2} fixed-width{value=\"b\"}]"},
    ParseCase{"colonWithoutSpaceIsText", ":code\n", "section[paragraph[\":code\\n\"]]"},
    ParseCase{"rows", "| Name | Qty |\n|------+-----|\n| Tea | 2 |\n",
              "section[table[table-row{kind=standard}[table-cell[\"Name\"] table-cell[\"Qty\"]] table-row{kind=rule} "
              "table-row{kind=standard}[table-cell[\"Tea\"] table-cell[\"2\"]]]]"},
    ParseCase{"formulasLastFirst", "| a | b |\n#+TBLFM: $2=1\n#+tblfm: $3=2\n#+TBLFM:$4=1\n",
              "section[table{tblfm=(\"$3=2\" \"$2=1\")}[table-row{kind=standard}[table-cell[\"a\"] table-cell[\"b\"]]] "
              "keyword{key=\"TBLFM\" value=\"$4=1\"}]"},
    ParseCase{"cellShapes", "| a | b\n||\n|\n   |\n",
              "section[table[table-row{kind=standard}[table-cell[\"a\"] table-cell[\"b\"]] "
              "table-row{kind=standard}[table-cell] table-row{kind=standard} table-row{kind=standard}]]"},
    ParseCase{"cellObjects", "| *w* |\n", "section[table[table-row{kind=standard}[table-cell[bold[\"w\"]]]]]"},
    ParseCase{"tableEl", "+---+\n| a |\n+---+\n#+TBLFM: x\n",
              "section[table{tblfm=(\"x\")}{tableEl=\"+---+\\n| a |\\n+---+\\n\"}]"},
    ParseCase{"tableElNeedsClosingRule", "+---+\n| a |\npara\n",
              "section[paragraph[strikethrough[\"---\"] \"\\n\"] table[table-row{kind=standard}[table-cell[\"a\"]]] paragraph[\"para\\n\"]]"}),
    caseName);

} // namespace
} // namespace voxlet::org::test
