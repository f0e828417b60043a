/*
 * Exercises the objects found inside running text, comparing tree dumps for single strings and for
 * small documents where the surrounding element matters. A candidate that fails stays as plain
 * text and merges with its neighbours, so many expected strings hold one long quoted run. Some
 * inputs are refused outright instead, and their expected string starts with "error:". The last
 * test leaves parsing aside and checks the tables that say which object kinds a container permits;
 * the link description and headline cases above it depend on those same rules.
 */
#include "ParserTestSupport.hpp"

#include "OrgCore/Parser/detail/OrgObjectKind.hpp"

#include <bit>

namespace voxlet::org::test {
namespace {

// The opening bracket decides between active and inactive, and the closing one may be of the other
// sort. Numbers are dumped without leading zeros, so "9:05" shows as 9:5, and they are not range
// checked: 25:99 is kept. "9:30-11:00" is a time range on one date, while two stamps joined by
// "--" form a date range whose end takes over the start time if it has none. A repeater with an
// unknown unit or an overflowing count is dropped, but the timestamp survives. A one-digit month,
// as in "2024-5-01", makes no timestamp at all.
INSTANTIATE_TEST_SUITE_P(Timestamps, ObjectCase, ::testing::Values(
    ParseCase{"activeWithTime", "<2024-05-01 Wed 10:00>", "timestamp{kind=active start=2024-05-01/Wed/10:0}"},
    ParseCase{"inactiveDateOnly", "[2024-05-01]", "timestamp{kind=inactive start=2024-05-01}"},
    ParseCase{"timeWithoutDayname", "<2024-05-01 9:05>", "timestamp{kind=active start=2024-05-01/9:5}"},
    ParseCase{"mixedBrackets", "<2024-05-01] [2024-05-01>",
              "timestamp{kind=active start=2024-05-01 postBlank=1} timestamp{kind=inactive start=2024-05-01}"},
    ParseCase{"timeRange", "<2024-05-01 Wed 9:30-11:00>",
              "timestamp{kind=active-range rangeType=timerange start=2024-05-01/Wed/9:30 end=2024-05-01/Wed/11:0}"},
    ParseCase{"dateRangeInheritsTime", "<2024-05-01 Wed 10:00>--<2024-05-03 Fri>",
              "timestamp{kind=active-range rangeType=daterange start=2024-05-01/Wed/10:0 end=2024-05-03/Fri/10:0}"},
    ParseCase{"inactiveRangeBySecondBracketNot", "[2024-05-01]--<2024-05-02>",
              "timestamp{kind=inactive-range rangeType=daterange start=2024-05-01 end=2024-05-02}"},
    ParseCase{"brokenRangeStandsAlone", "<2024-05-01>--x", "timestamp{kind=active start=2024-05-01} \"--x\""},
    ParseCase{"repeaterAndDelayInAnyOrder", "<2024-05-01 Wed -2d +1w>",
              "timestamp{kind=active start=2024-05-01/Wed repeater=+1w delay=-2d}"},
    ParseCase{"repeaterKinds", "<2024-05-01 .+1d> <2024-05-01 ++2m --3h> <2024-05-01 +1x>",
              "timestamp{kind=active start=2024-05-01 repeater=.+1d postBlank=1} timestamp{kind=active "
              "start=2024-05-01 repeater=++2m delay=--3h postBlank=1} timestamp{kind=active start=2024-05-01}"},
    ParseCase{"repeaterInSecondHalf", "<2024-05-01>--<2024-05-02 +1w>",
              "timestamp{kind=active-range rangeType=daterange start=2024-05-01 end=2024-05-02 repeater=+1w}"},
    ParseCase{"overflowingRepeaterIsNone", "<2024-05-01 +99999999999999999999d>",
              "timestamp{kind=active start=2024-05-01}"},
    ParseCase{"loosePartsOfTheDay", "<2024-05-01 Mon. 25:99>", "timestamp{kind=active start=2024-05-01/Mon/25:99}"},
    ParseCase{"diary", "<%%(diary-float t 4 2)>", "timestamp{kind=diary diarySexp=\"(diary-float t 4 2)\"}"},
    ParseCase{"emptyDiary", "<%%()>", "\"<%%()>\""},
    ParseCase{"notTimestamps", "<2024-5-01> <2024-05-01\tx>", "\"<2024-5-01> <2024-05-01\\tx>\""}),
    caseName);

// Unlike bold text or a bracket-link target, a timestamp may not run over a line end. The
// candidate is given up there, for dates and diary expressions alike, and the whole source comes
// back as one string.
TEST(TimestampTest, LineFeedEndsACandidate) {
    EXPECT_EQ(objects("<2024-05-01 Wed\nx>"), "\"<2024-05-01 Wed\\nx>\"");
    EXPECT_EQ(objects("<%%(a\n)>"), "\"<%%(a\\n)>\"");
}

// Planning keywords must be in upper case, while "clock:" works in lower case too. A planning line
// without a usable timestamp still gives a planning node, only an empty one. Extra text after a
// clock's timestamp turns the whole line into a paragraph. Two stamps joined by "--" count as a
// date range even when both fall on the same day, unlike "9:30-11:00" within one stamp. Blanks
// between "=>" and the duration are skipped, but with a tab there the dump has no duration. A
// range without any arrow, or a duration without a timestamp, is still a clock.
INSTANTIATE_TEST_SUITE_P(PlanningAndClockLines, DocumentCase, ::testing::Values(
    ParseCase{"planning", "* h\nSCHEDULED: <2024-05-01 Wed> DEADLINE:<2024-05-10 Fri>\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[planning{scheduled=(timestamp{kind=active "
              "start=2024-05-01/Wed postBlank=1}) deadline=(timestamp{kind=active start=2024-05-10/Fri})}]]"},
    ParseCase{"lowerCaseIsNoPlanning", "* h\nscheduled: <2024-05-01>\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[paragraph[\"scheduled: \" "
              "timestamp{kind=active start=2024-05-01} \"\\n\"]]]"},
    ParseCase{"planningWithoutValues", "* h\nSCHEDULED: soon\n",
              "headline{level=1 trueLevel=1 title=[\"h\"]}[section[planning]]"},
    ParseCase{"clockRange", "CLOCK: [2024-05-01 Wed 09:00]--[2024-05-01 Wed 10:30] =>  1:30\n",
              "section[clock{value=(timestamp{kind=inactive-range rangeType=daterange start=2024-05-01/Wed/9:0 "
              "end=2024-05-01/Wed/10:30 postBlank=1}) duration=\"1:30\"}]"},
    ParseCase{"runningClock", "clock: [2024-05-01 Wed 09:00]\n",
              "section[clock{value=(timestamp{kind=inactive start=2024-05-01/Wed/9:0})}]"},
    ParseCase{"durationOnly", "CLOCK: => 2:00\n", "section[clock{duration=\"2:00\"}]"},
    ParseCase{"trailingTextIsNoClock", "CLOCK: [2024-05-01 Wed 09:00] late\n",
              "section[paragraph[\"CLOCK: \" timestamp{kind=inactive start=2024-05-01/Wed/9:0 postBlank=1} \"late\\n\"]]"},
    ParseCase{"rangeWithoutDuration", "CLOCK: [2024-05-01 Wed 09:00]--[2024-05-01 Wed 10:30]\n",
              "section[clock{value=(timestamp{kind=inactive-range rangeType=daterange start=2024-05-01/Wed/9:0 "
              "end=2024-05-01/Wed/10:30})}]"},
    ParseCase{"tabAfterArrow", "CLOCK: [2024-05-01 Wed 09:00]--[2024-05-01 Wed 10:30] =>\t1:30\n",
              "section[clock{value=(timestamp{kind=inactive-range rangeType=daterange start=2024-05-01/Wed/9:0 "
              "end=2024-05-01/Wed/10:30 postBlank=1})}]"}),
    caseName);

// Blanks after an object belong to it as postBlank and vanish from the following text: "*b*  c"
// gives postBlank 2 and then "c". Blanks before an object stay in the text. Earlier starts win, so
// "https:a*b*" is a link up to "a*b" that leaves the last star as text. Kinds a link may not
// contain, such as targets and footnotes, remain text in its description. A line break swallows
// the trailing blanks and the newline. Backslashes are escaped by C++ and again by the dump, so
// four in an expected string stand for one in the source.
INSTANTIATE_TEST_SUITE_P(ObjectScanner, ObjectCase, ::testing::Values(
    ParseCase{"boldBetweenText", "a *b* c", "\"a \" bold{postBlank=1}[\"b\"] \"c\""},
    ParseCase{"postBlankCountsSpacesAndTabs", "*b*  c *d*\te", "bold{postBlank=2}[\"b\"] \"c \" bold{postBlank=1}[\"d\"] \"e\""},
    ParseCase{"failedCandidateStaysText", "a * b", "\"a * b\""},
    ParseCase{"plainLinkWinsOverEmphasis", "https:a*b*", "link{linkType=plain pathType=\"https\" path=\"https:a*b\"} \"*\""},
    ParseCase{"descriptionHoldsLinkSetOnly", "[[a][*b* <<c>>]] [[a][x [fn:1] y]]",
              "link{linkType=regular pathType=\"fuzzy\" path=\"a\" description=[bold{postBlank=1}[\"b\"] \"<<c>>\"] "
              "postBlank=1} link{linkType=regular pathType=\"fuzzy\" path=\"a\" description=[\"x [fn:1] y\"]}"},
    ParseCase{"lineBreakAtLineEnd", "a\\\\  \nb", "\"a\" line-break \"b\""},
    // Three backslashes, or two before other text, make no line break.
    ParseCase{"noLineBreak", "a\\\\\\ b\\\\x", "\"a\\\\\\\\\\\\ b\\\\\" latex-fragment{value=\"\\\\x\"}"}),
    caseName);

TEST(ScannerTest, HeadlineTitlesHaveNoLineBreaksButCellsHaveTargets) {
    // A title does not permit line breaks, so both backslashes remain text.
    EXPECT_EQ(parsed("* a\\\\\n"), "headline{level=1 trueLevel=1 title=[\"a\\\\\\\\\"]}");
    // The blank after the footnote counts as its postBlank, but the one before the closing bar is
    // trimmed with the cell.
    EXPECT_EQ(parsed("| [fn:1] <<x>> |\n"),
              "section[table[table-row{kind=standard}[table-cell[footnote-reference{label=\"1\" postBlank=1} target{value=\"x\"}]]]]");
}

TEST(ScannerTest, EmphasisSpansCountScalarsOfTheWholeSource) {
    // Offsets count Unicode scalars from the start of the source, not UTF-8 bytes. The accented
    // letter is 0, the blank 1 and the opening star 2, so the bold object runs from 2 to 7
    // including its two trailing blanks, with contents from 3 to 4. In bytes it would start at 3.
    // The flag adds spans to the dump; the other calls leave them out.
    EXPECT_EQ(parsed("\u00E9 *b*  c\n", {true}),
              "section{@0,9,0,9}[paragraph{@0,9,0,9}[\"\u00E9 \" bold{postBlank=2 @2,7,3,4}[\"b\"] \"c\\n\"]]");
}

// The path type follows from how the target starts: "#" gives custom-id, "./" or "/" a file, and
// "(ref)" a coderef only with its closing parenthesis. Everything unrecognised is fuzzy. The path
// keeps its full text, so "file+sys:a" has type file but an unshortened path. A newline with its
// indent shrinks to one blank in a bracket target but is an error in an angle link. Plain links
// leave out a final full stop, keep a final slash, and do not start after a letter, Greek ones
// included. Parentheses join the path only if no blank is inside.
INSTANTIATE_TEST_SUITE_P(Links, ObjectCase, ::testing::Values(
    ParseCase{"bracketWithDescription", "[[file:notes.org][Notes]]",
              "link{linkType=regular pathType=\"file\" path=\"file:notes.org\" description=[\"Notes\"]}"},
    ParseCase{"pathTypes", "[[#intro]] [[(ref)]] [[(ref]] [[./a.org]] [[/tmp/a]] [[.x]] [[id:42]] [[file+sys:a]] [[HTTPS:x]]",
              "link{linkType=regular pathType=\"custom-id\" path=\"#intro\" postBlank=1} "
              "link{linkType=regular pathType=\"coderef\" path=\"(ref)\" postBlank=1} "
              "link{linkType=regular pathType=\"fuzzy\" path=\"(ref\" postBlank=1} "
              "link{linkType=regular pathType=\"file\" path=\"./a.org\" postBlank=1} "
              "link{linkType=regular pathType=\"file\" path=\"/tmp/a\" postBlank=1} "
              "link{linkType=regular pathType=\"fuzzy\" path=\".x\" postBlank=1} "
              "link{linkType=regular pathType=\"id\" path=\"id:42\" postBlank=1} "
              "link{linkType=regular pathType=\"file\" path=\"file+sys:a\" postBlank=1} "
              "link{linkType=regular pathType=\"HTTPS\" path=\"HTTPS:x\"}"},
    ParseCase{"noBracketLinks", "[[]] [[a][]] [[a[b]]] [[a]x", "\"[[]] [[a][]] [[a[b]]] [[a]x\""},
    ParseCase{"targetOverTwoLines", "[[a\n   b]]", "link{linkType=regular pathType=\"fuzzy\" path=\"a b\"}"},
    ParseCase{"backslashRefuses", "[[a\\b]]", "error: backslash in a bracket-link target"},
    ParseCase{"angle", "<https:a b> <https:>",
              "link{linkType=angle pathType=\"https\" path=\"https:a b\" postBlank=1} "
              "link{linkType=angle pathType=\"https\" path=\"https:\"}"},
    ParseCase{"angleNewlineRefuses", "<mailto:x\ny>", "error: newline before the closing > of an angle link"},
    ParseCase{"unregisteredAngle", "<foo:x>", "\"<foo:x>\""},
    ParseCase{"plainEndsBeforePunctuation", "see https:ab. https:a https:a/",
              "\"see \" link{linkType=plain pathType=\"https\" path=\"https:ab\"} \". https:a \" "
              "link{linkType=plain pathType=\"https\" path=\"https:a/\"}"},
    ParseCase{"plainBoundary", "xhttps:ab \u03B1https:ab",
              "\"xhttps:ab \u03B1\" link{linkType=plain pathType=\"https\" path=\"https:ab\"}"},
    ParseCase{"plainGroups", "(https:ab) https:a(b)c https:ab(c d)",
              "\"(\" link{linkType=plain pathType=\"https\" path=\"https:ab\"} \") \" "
              "link{linkType=plain pathType=\"https\" path=\"https:a(b)c\" postBlank=1} "
              "link{linkType=plain pathType=\"https\" path=\"https:ab\"} \"(c d)\""}),
    caseName);

// Both ends of emphasis depend on their neighbours. In "*a*b* c" the second star is followed by a
// letter, so it cannot close and the search goes on to the third, giving contents "a*b". Verbatim
// and code keep their contents unparsed. A backslash name takes the whole run of letters:
// "\alphabet" is a LaTeX fragment, not "\alpha" plus text, whereas "\alpha2" is the entity
// followed by "2". A script needs a non-blank character before it; its contents lose surrounding
// braces but keep parentheses, and a final full stop stays outside, as in "x_1.5.".
INSTANTIATE_TEST_SUITE_P(Markup, ObjectCase, ::testing::Values(
    ParseCase{"preCharsOpen", "x*a* (*a*) \"*a*\"", "\"x*a* (\" bold[\"a\"] \") \\\"\" bold[\"a\"] \"\\\"\""},
    ParseCase{"noBlankInsideMarkers", "x * a* *a *", "\"x * a* *a *\""},
    ParseCase{"closerNeedsPostChar", "*a*b", "\"*a*b\""},
    ParseCase{"postChars", "*a*. *a*) *a*\\", "bold[\"a\"] \". \" bold[\"a\"] \") \" bold[\"a\"] \"\\\\\""},
    ParseCase{"passedOverCloser", "*a*b* c", "bold{postBlank=1}[\"a*b\"] \"c\""},
    ParseCase{"acrossLines", "*a\nb*", "bold[\"a\\nb\"]"},
    ParseCase{"nestedBold", "**a**", "bold[bold[\"a\"]]"},
    ParseCase{"verbatimAndCode", "=x *y* z= ~a=b~", "verbatim{value=\"x *y* z\" postBlank=1} code{value=\"a=b\"}"},
    ParseCase{"otherMarkers", "/i/ _u_ +s+", "italic{postBlank=1}[\"i\"] underline{postBlank=1}[\"u\"] strikethrough[\"s\"]"},
    ParseCase{"dollarFragments", "$x$, $x$) a$x$", "latex-fragment{value=\"$x$\"} \", \" latex-fragment{value=\"$x$\"} \") a\" latex-fragment{value=\"$x$\"}"},
    ParseCase{"noDollarFragments", "$x$y $x$2 $ x$ $x $", "\"$x$y $x$2 $ x$ $x $\""},
    ParseCase{"dollarRefusal", "$x$\u00E9", "error: unmeasured scalar after a $-fragment closer"},
    ParseCase{"displayDollar", "$$a$b$$ $$$$", "latex-fragment{value=\"$$a$b$$\" postBlank=1} latex-fragment{value=\"$$$$\"}"},
    ParseCase{"entities", "\\alpha \\alpha{} \\alpha2 \\alphabet",
              "entity{name=\"alpha\" postBlank=1} entity{name=\"alpha\" useBrackets postBlank=1} entity{name=\"alpha\"} "
              "\"2 \" latex-fragment{value=\"\\\\alphabet\"}"},
    ParseCase{"specialEntities", "\\there4 \\sup1 \\sup1x \\frac13",
              "entity{name=\"there4\" postBlank=1} entity{name=\"sup1\" postBlank=1} entity{name=\"sup\"} \"1x \" "
              "latex-fragment{value=\"\\\\frac\"} \"13\""},
    ParseCase{"underscoreEntity", "\\_   x \\_x", "entity{name=\"_   \"} \"x \\\\\" subscript[\"x\"]"},
    ParseCase{"delimitedFragments", "\\(a+b\\) \\[x\n\\]", "latex-fragment{value=\"\\\\(a+b\\\\)\" postBlank=1} latex-fragment{value=\"\\\\[x\\n\\\\]\"}"},
    ParseCase{"commandFragments", "\\sqrt{2} \\foo*[a]{b}c", "latex-fragment{value=\"\\\\sqrt{2}\" postBlank=1} latex-fragment{value=\"\\\\foo*[a]{b}\"} \"c\""},
    ParseCase{"commandAtSliceEnd", "\\foo{a", "latex-fragment{value=\"\\\\foo\"} \"{a\""},
    ParseCase{"scripts", "x_1 x_{a b} x^2 x ^2",
              "\"x\" subscript{postBlank=1}[\"1\"] \"x\" subscript{useBrackets postBlank=1}[\"a b\"] \"x\" "
              "superscript{postBlank=1}[\"2\"] \"x ^2\""},
    ParseCase{"scriptContents", "x_1.5. x_-1 x^* x^(a(b)c)",
              "\"x\" subscript[\"1.5\"] \". x\" subscript{postBlank=1}[\"-1\"] \"x\" superscript{postBlank=1}[\"*\"] \"x\" "
              "superscript[\"(a(b)c)\"]"},
    // Four braces deep is no subscript; a macro starts inside instead.
    ParseCase{"scriptDepth", "x_{{{{a}}}} x_{}", "\"x_{\" macro{value=\"{{{a}}}\"} \"} x\" subscript{useBrackets}"},
    ParseCase{"scriptEntity", "x_\\alpha x^\\alpha", "\"x\" subscript{postBlank=1}[entity{name=\"alpha\"}] \"x^\" entity{name=\"alpha\"}"}),
    caseName);

// Citations are split at semicolons. A first or last part without a key becomes the common prefix
// or suffix, so "[cite:common; @a; @b; end]" has two references. A bare "@" is no key and joins
// the prefix of the next one; without any key the whole citation is text. Brackets inside an
// inline footnote, and braces inside an inline source block, are balanced before the end is taken.
// Targets may not begin or end with a blank. Source blocks and calls need a boundary before them:
// after an ASCII letter or digit the "_" makes a subscript, after a non-ASCII scalar parsing is
// refused.
INSTANTIATE_TEST_SUITE_P(References, ObjectCase, ::testing::Values(
    ParseCase{"footnotes", "a[fn:1] [fn:] [fn:a b]", "\"a\" footnote-reference{label=\"1\" postBlank=1} \"[fn:] [fn:a b]\""},
    ParseCase{"inlineFootnotes", "a[fn::a note] [fn:x:] [fn:x:see [1] here]",
              "\"a\" footnote-reference{inline_ postBlank=1}[\"a note\"] footnote-reference{label=\"x\" inline_ postBlank=1}[] "
              "footnote-reference{label=\"x\" inline_}[\"see [1] here\"]"},
    ParseCase{"citation", "[cite:@key] [cite/t:@a] [cite/:@a] [Cite:@a]",
              "citation{postBlank=1}[citation-reference{key=\"key\"}] citation{style=\"t\" postBlank=1}"
              "[citation-reference{key=\"a\"}] \"[cite/:@a] [Cite:@a]\""},
    ParseCase{"citationParts", "[cite:see @a p. 3; @b]",
              "citation[citation-reference{key=\"a\" prefix=[\"see \"] suffix=[\" p. 3\"]} citation-reference{key=\"b\" prefix=[\" \"]}]"},
    ParseCase{"citationCommonParts", "[cite:common; @a; @b; end]",
              "citation{prefix=[\"common\"] suffix=[\" end\"]}[citation-reference{key=\"a\" prefix=[\" \"]} "
              "citation-reference{key=\"b\" prefix=[\" \"]}]"},
    ParseCase{"citationTrailingBlanks", "[cite:@a; @b  ]",
              "citation[citation-reference{key=\"a\"} citation-reference{key=\"b\" prefix=[\" \"]}]"},
    ParseCase{"noKeyNoCitation", "[cite:no key here] [cite:@ x @y]",
              "\"[cite:no key here] \" citation[citation-reference{key=\"y\" prefix=[\"@ x \"]}]"},
    ParseCase{"targets", "<<a b>> << a>> <<a >> <<>>", "target{value=\"a b\" postBlank=1} \"<< a>> <<a >> <<>>\""},
    ParseCase{"radioTargetRecordsStars", "<<<Foo *bar*>>>", "radio-target[\"Foo \" bold[\"bar\"]]"},
    ParseCase{"macros", "{{{title}}} {{{date(%Y, x)}}} {{{1x}}} {{{a b}}} {{{a-b_c2}}}",
              "macro{value=\"{{{title}}}\" postBlank=1} macro{value=\"{{{date(%Y, x)}}}\" postBlank=1} "
              "\"{{{1x}}} {{{a b}}} \" macro{value=\"{{{a-b_c2}}}\"}"},
    ParseCase{"cookies", "[2/5] [33%] [%] [/] [2/5 ] [a%]",
              "statistics-cookie{value=\"[2/5]\" postBlank=1} statistics-cookie{value=\"[33%]\" postBlank=1} "
              "statistics-cookie{value=\"[%]\" postBlank=1} statistics-cookie{value=\"[/]\" postBlank=1} \"[2/5 ] [a%]\""},
    ParseCase{"snippets", "@@html:<b>@@ @@:x@@ @@a b:x@@ @@x:@@",
              "export-snippet{backEnd=\"html\" value=\"<b>\" postBlank=1} \"@@:x@@ @@a b:x@@ \" export-snippet{backEnd=\"x\" value=\"\"}"},
    ParseCase{"inlineSrc", "src_sh{echo 1} src_sh[ :var x=1 ]{echo $x} src_sh{a{b}c}",
              "inline-src-block{language=\"sh\" value=\"echo 1\" postBlank=1} inline-src-block{language=\"sh\" "
              "parameters=\":var x=1\" value=\"echo $x\" postBlank=1} inline-src-block{language=\"sh\" value=\"a{b}c\"}"},
    // No inline blocks; "_" after a letter still makes a subscript.
    ParseCase{"noInlineSrc", "src_ sh{x} src_sh[x", "\"src_ sh{x} src\" subscript[\"sh\"] \"[x\""},
    ParseCase{"babelCalls", "call_f(1) call_f[:h](1)[:e] call_f(1)[:e",
              "inline-babel-call{value=\"call_f(1)\" postBlank=1} inline-babel-call{value=\"call_f[:h](1)[:e]\" "
              "postBlank=1} inline-babel-call{value=\"call_f(1)\"} \"[:e\""},
    ParseCase{"inlineCallBoundaries", "xsrc_sh{a} 1call_f(1) (call_f(1))",
              "\"xsrc\" subscript[\"sh\"] \"{a} 1call\" subscript[\"f\"] \"(1) (\" inline-babel-call{value=\"call_f(1)\"} \")\""},
    ParseCase{"inlineCallAfterNonAsciiRefuses", "\u00E9call_f(1)", "error: non-ASCII scalar before an inline src block or babel call"}),
    caseName);

// Each container's permitted kinds are a bit mask, so counting its set bits gives the number of
// kinds. Adding a kind or changing a container's set means updating the counts here.
TEST(ObjectContainerTest, PermittedSetsHaveTheirSizesAndShareTheRadioTargetSet) {
    using C = ObjectContainer;
    struct Size {
        C container;
        int kinds;
    };
    const Size sizes[] = {
        {C::paragraph, 22}, {C::bold, 22}, {C::verseBlock, 22}, {C::headline, 21}, {C::item, 21},
        {C::keyword, 21},   {C::link, 15}, {C::tableCell, 18},  {C::radioTarget, 10}, {C::citationReference, 18},
    };
    for (const auto& s : sizes) {
        // The count notices a lost or extra kind without naming it; the streamed number identifies
        // the container.
        EXPECT_EQ(std::popcount(permittedMask(s.container)), s.kinds) << static_cast<int>(s.container);
        // Masking with the radio target set and getting that set back proves it is a subset of
        // this container's set.
        EXPECT_EQ(permittedMask(s.container) & permittedMask(C::radioTarget), permittedMask(C::radioTarget));
    }
    // Cells and citation references are object kinds too, but they belong inside a table row or a
    // citation and must not be looked for in plain text.
    EXPECT_FALSE(permits(C::paragraph, ObjectKind::tableCell));
    EXPECT_FALSE(permits(C::paragraph, ObjectKind::citationReference));
    // Headline and keyword both permit 21 kinds, so the count cannot tell them apart; these two
    // lines pin one kind that each must refuse.
    EXPECT_FALSE(permits(C::headline, ObjectKind::lineBreak));
    EXPECT_FALSE(permits(C::keyword, ObjectKind::footnoteReference));
    // Links do not nest, so a link description stays free of further links.
    EXPECT_FALSE(permits(C::link, ObjectKind::link));
    EXPECT_TRUE(permits(C::tableCell, ObjectKind::timestamp));
    // Raw names are hyphenated, whereas the tree dumps above write "strikethrough", so a change to
    // one spelling does not carry over to the other.
    EXPECT_EQ(rawValue(ObjectKind::strikeThrough), "strike-through");
    EXPECT_EQ(rawValue(ObjectKind::citationReference), "citation-reference");
}

} // namespace
} // namespace voxlet::org::test
