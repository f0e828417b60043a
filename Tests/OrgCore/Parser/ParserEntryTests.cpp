#include "ParserTestSupport.hpp"

#include "OrgCore/Parser/detail/RadioTarget.hpp"

#include "Support/TestEnvironment.hpp"

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::org::test {
namespace {

// Blank lines alone leave no trace in the tree: they are not counted in the document's postBlank
// either, and the span is absent rather than 0 to 0.
TEST(ParserEntryTest, EmptyOrBlankTextGivesAnEmptyDocumentWithoutSpan) {
    for (const char* text : {"", "\n\n", "  \n\t\n"}) {
        const OrgDocument doc = parseOrgDocument(text);
        EXPECT_TRUE(doc.children.empty()) << text;
        EXPECT_EQ(doc.postBlank, 0);
        EXPECT_FALSE(doc.span.has_value());
    }
}

TEST(ParserEntryTest, DocumentSpanCoversTheWholeSourceInScalars) {
    // "é" is one scalar but two bytes: spans count scalars.
    const OrgDocument doc = parseOrgDocument("\n\u00E9t\u00E9\n");
    ASSERT_TRUE(doc.span.has_value());
    // The source is five scalars but seven bytes, so a byte count would end at 7. The section
    // below starts at 1, because the leading line break belongs to the document alone.
    EXPECT_EQ(*doc.span, (OrgSpan{0, 5, 0, 5}));
    EXPECT_EQ(dump(doc.children, {true}), "section{@1,5,1,5}[paragraph{@1,5,1,5}[\"\u00E9t\u00E9\\n\"]]");
}

// Offsets count scalars whatever the widest scalar of the text, ill-formed
// bytes as one U+FFFD per maximal part.
TEST(ParserEntryTest, SpansCountScalarsAtEveryWidth) {
    struct Case {
        const char* text;
        std::int64_t boldBegin;
    };
    // The widest scalar grows from ASCII to one beyond U+FFFF. In the last case FF is one
    // ill-formed part and E2 80 another, so a, two replacements and a space put the bold at 4.
    const Case cases[] = {
        {"ab *b*\n", 3},
        {"\u00E9\u00E0 *b*\n", 3},
        {"\u65E5\u03A3 *b*\n", 3},
        {"\U0001F642\u65E5 *b*\n", 3},
        {"a\xFF\xE2\x80 *b*\n", 4},
    };
    for (const auto& c : cases) {
        const OrgDocument doc = parseOrgDocument(c.text);
        const auto bold = doc.root().all([](const OrgNode& node) { return node.is<OrgBold>(); });
        // Stops the test here on a wrong count, since bold[0] would be out of range for an empty
        // result.
        ASSERT_EQ(bold.size(), 1u) << c.text;
        EXPECT_EQ(bold[0].span(), (OrgSpan{c.boldBegin, c.boldBegin + 3, c.boldBegin + 1, c.boldBegin + 2})) << c.text;
    }
}

// Nodes keep their storage after the document that made them is gone, and
// may be let go of on another thread.
TEST(ParserEntryTest, NodesOutliveTheirDocumentOnAnyThread) {
    std::vector<OrgNode> kept;
    {
        const OrgDocument doc = parseOrgDocument("* a *b* [[c][d]]\n- e =f=\n\n| g | h |\n");
        kept = doc.root().walk();
    }
    std::string texts;
    // The nodes are moved into the thread's lambda, which is mutable so that it can clear them
    // there, after the document is already destroyed. The join must come before texts is read,
    // because the other thread writes to it.
    std::thread([&texts, nodes = std::move(kept)]() mutable {
        for (const OrgNode& node : nodes) {
            if (const auto text = node.asText()) texts += *text + "|";
        }
        nodes.clear();
    }).join();
    // Only text nodes add to this: the link path c and the verbatim f do not, and the space after
    // *b* is no text node.
    EXPECT_EQ(texts, "a |b|d|e |\n|g|h|");
}

TEST(ParserEntryTest, CarriageReturnAnywhereRefusesTheText) {
    EXPECT_EQ(refusal("a\r\nb\n"), "CR byte in source");
    EXPECT_EQ(refusal("* h\n\rx"), "CR byte in source");
}

TEST(ParserEntryTest, RefusalsCarryTheRaisingSourceLocation) {
    try {
        (void)parseOrgDocument("a\rb");
        FAIL() << "no refusal";
    } catch (const OrgError& e) {
        EXPECT_EQ(e.kind(), OrgError::Case::notImplemented);
        // The pattern leaves the line number open, so edits to the parser that shift its lines
        // don't break the test.
        EXPECT_THAT(e.message(), ::testing::MatchesRegex("CR byte in source \\[OrgCore/OrgParser:[0-9]+\\]"));
    }
}

TEST(ParserEntryTest, InvalidUtf8IsReadWithReplacementCharacters) {
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    EXPECT_EQ(parsed("a\xFF" "b\n"), "section[paragraph[\"a\uFFFDb\\n\"]]");
}

TEST(ParserEntryTest, TodoKeywordsComeFromTheArgumentTheTextOrTheDefault) {
    const std::string text = "#+TODO: NEXT | DONE\n* NEXT a\n* TODO b\n";
    EXPECT_EQ(parsed("* TODO Task\n* NEXT x\n"),
              "headline{level=1 trueLevel=1 todo=\"TODO\" title=[\"Task\"]} "
              "headline{level=1 trueLevel=1 title=[\"NEXT x\"]}");
    EXPECT_EQ(parsed(text), "section[keyword{key=\"TODO\" value=\"NEXT | DONE\"}] "
                            "headline{level=1 trueLevel=1 todo=\"NEXT\" title=[\"a\"]} "
                            "headline{level=1 trueLevel=1 title=[\"TODO b\"]}");
    // An empty list means no keyword at all, whatever the text says.
    EXPECT_EQ(parsed(text, {}, std::vector<std::string>{}),
              "section[keyword{key=\"TODO\" value=\"NEXT | DONE\"}] "
              "headline{level=1 trueLevel=1 title=[\"NEXT a\"]} headline{level=1 trueLevel=1 title=[\"TODO b\"]}");
    EXPECT_EQ(parsed("* WAIT x\n", {}, std::vector<std::string>{"WAIT"}),
              "headline{level=1 trueLevel=1 todo=\"WAIT\" title=[\"x\"]}");
}

TEST(ParserEntryTest, RadioTargetsLinkTextBeforeThemInTheSecondPass) {
    // The linked text stands before its target, so a single forward reading could not know about
    // the target when it reaches the text.
    EXPECT_EQ(parsed("see my target.\n\n<<<my target>>>\n"),
              "section[paragraph{postBlank=1}[\"see \" link{linkType=plain pathType=\"radio\" path=\"my target\" "
              "description=[\"my target\"]} \".\\n\"] paragraph[radio-target[\"my target\"] \"\\n\"]]");
}

TEST(ParserEntryTest, RadioLinksFoldCaseAndWhiteSpaceAndNeedBoundaries) {
    // The link keeps the source spelling, with both spaces, in path and description. The second
    // "foo bar" stays text because the x right before it is no boundary.
    EXPECT_EQ(parsed("<<<Foo bar>>> foo  bar xfoo bar\n"),
              "section[paragraph[radio-target{postBlank=1}[\"Foo bar\"] link{linkType=plain pathType=\"radio\" "
              "path=\"foo  bar\" description=[\"foo  bar\"] postBlank=1} \"xfoo bar\\n\"]]");
    // Next to a CJK ideograph a radio link still stands.
    EXPECT_EQ(parsed("<<<ab>>>\n\u4E2Dab\u4E2D\n"),
              "section[paragraph[radio-target[\"ab\"] \"\\n\u4E2D\" link{linkType=plain pathType=\"radio\" "
              "path=\"ab\" description=[\"ab\"]} \"\u4E2D\\n\"]]");
}

TEST(ParserEntryTest, LongerRadioTargetsWinAndEqualLengthsKeepDocumentOrder) {
    // "foo bar" moves to the front with 7 items, while "foo" and "abc", both of length 3, keep
    // their given order. Items are compared after folding, so a run of spaces equals one space and
    // capital sigma equals the small one.
    const auto targets = RadioTarget::compile({U"foo", U"foo bar", U"abc"});
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].items.size(), 7u);
    EXPECT_EQ(targets[1].items, RadioTarget(U"foo").items);
    EXPECT_EQ(targets[2].items, RadioTarget(U"abc").items);
    EXPECT_EQ(RadioTarget(U"a  b").items, RadioTarget(U"a b").items);
    EXPECT_EQ(RadioTarget(U"A\u03A3").items, RadioTarget(U"a\u03C3").items);
    EXPECT_NE(RadioTarget(U"a\tb").items, RadioTarget(U"a b").items) << "only spaces make white-space runs";

    // "foo" is declared first and would match as well, yet the link covers all of "foo bar".
    EXPECT_EQ(parsed("<<<foo>>> <<<foo bar>>> foo bar\n"),
              "section[paragraph[radio-target{postBlank=1}[\"foo\"] radio-target{postBlank=1}[\"foo bar\"] "
              "link{linkType=plain pathType=\"radio\" path=\"foo bar\" description=[\"foo bar\"]} \"\\n\"]]");
}

TEST(ParserEntryTest, DollarAtARadioCandidateThatIsNoFragmentRefuses) {
    EXPECT_EQ(refusal("<<<$x>>> and $x here\n"), "$ at a radio-link candidate that is not a fragment");
}

// A count of 3 gives headlines of one, two and three stars, each inside the one before; body lands
// under the deepest.
std::string nestedHeadlines(int count, const std::string& body = "") {
    std::string text;
    for (int i = 1; i <= count; ++i) text += std::string(static_cast<std::size_t>(i), '*') + " h\n";
    return text + body;
}

TEST(ParserEntryTest, NestingLimitIsTwentyFourLevels) {
    EXPECT_EQ(parsed(nestedHeadlines(24)).rfind("error", 0), std::string::npos);
    try {
        (void)parseOrgDocument(nestedHeadlines(25));
        FAIL() << "25 nested headlines parsed";
    } catch (const OrgError& e) {
        EXPECT_EQ(e.kind(), OrgError::Case::nestingTooDeep);
        EXPECT_THAT(e.message(), ::testing::StartsWith("input nests deeper than 24 (reached 25) [OrgCore/"));
    }
    // Under 24 headlines: 23 open ones, the section's run and the paragraph's scan make 25.
    EXPECT_EQ(parsed(nestedHeadlines(23, "text\n")).rfind("error", 0), std::string::npos);
    // With 23 headlines the same count was 22 + 2 = 24, just within the limit; one more headline
    // tips it over.
    EXPECT_THAT(parsed(nestedHeadlines(24, "text\n")), ::testing::StartsWith("error: input nests deeper than 24"));
}

TEST(ParserEntryTest, DeepObjectNestingFailsCleanly) {
    // Bold inside bold: section run 1, paragraph scan 2, then one level per bold.
    const auto nestedBold = [](int n) { return std::string(n, '*') + "x" + std::string(n, '*') + "\n"; };
    // 2 + 22 = 24 still fits and 2 + 23 = 25 does not. The stars run straight into the x, so the
    // line is no headline.
    EXPECT_THAT(parsed(nestedBold(22)), ::testing::StartsWith("section[paragraph[bold[bold["));
    EXPECT_THAT(parsed(nestedBold(23)), ::testing::StartsWith("error: input nests deeper than 24"));
}

// The nodes handed over, with a restart (which drops those handed over
// before it) or without.
std::vector<OrgNode> handedOver(std::string_view text,
                                const std::optional<std::vector<std::string>>& todo = std::nullopt,
                                bool restartable = false) {
    std::vector<OrgNode> nodes;
    // Shares nodes with the consumer below, so after a restart the list holds just what is handed
    // over from then on. Without restartable an empty function is passed instead.
    const std::function<void()> restart = [&nodes] { nodes.clear(); };
    parseOrgDocumentNodes(text, [&nodes](OrgNode&& node) { nodes.push_back(std::move(node)); }, todo,
                          restartable ? restart : std::function<void()>());
    return nodes;
}

// The nodes handed over one at a time are the whole parse's children, spans
// and radio links included, with a restart or without; a text the whole
// parse refuses is refused alike.
void expectTheDocumentsChildren(const std::string& text,
                                const std::optional<std::vector<std::string>>& todo = std::nullopt) {
    std::optional<OrgDocument> document;
    try {
        document = parseOrgDocument(text, todo);
    } catch (const OrgError& error) {
        try {
            handedOver(text, todo);
            ADD_FAILURE() << "no refusal of: " << text.substr(0, 80);
        } catch (const OrgError& again) {
            // The messages include the source location, so both ways of parsing must refuse at the
            // same place in the parser, not merely for the same reason.
            EXPECT_EQ(again.message(), error.message());
        }
        return;
    }
    EXPECT_EQ(handedOver(text, todo), document->children) << text.substr(0, 80);
    EXPECT_EQ(handedOver(text, todo, true), document->children) << text.substr(0, 80);
}

TEST(ParserEntryTest, NodesHandedOverOneAtATimeAreTheDocumentsChildren) {
    const std::string texts[] = {
        "",
        "just a paragraph\n",
        "#+TODO: NEXT | DONE\nintro\n\n* NEXT a\n** b\ntext\n*** c\n* DONE d\n\n* e\n",
        // A radio target after the text it links, in another subtree.
        "* a\nsee my target here\n* b\n<<<my target>>>\n** c\nmy target again\n",
        // "<<<" without a target, and a target text that is no target.
        "* a\n<<< not one\n* b\n<<<>>>\n",
        "a\rb\n",
        "* a\n" + std::string(30, '*') + "\n",
    };
    for (const std::string& text : texts) expectTheDocumentsChildren(text);
    expectTheDocumentsChildren("* WAIT a\n* b\n", std::vector<std::string>{"WAIT"});
    // Thirty nested levels exceed the limit of 24, so this takes the refusal branch, by then with
    // some nodes possibly handed over.
    std::string nested = "* top\n";
    for (int level = 2; level <= 30; ++level) nested += std::string(static_cast<std::size_t>(level), '*') + " x\n";
    expectTheDocumentsChildren(nested);
    namespace fs = std::filesystem;
    for (const char* folder : {"Tests/OrgCore/Parser/data", "Tests/OrgCore/Fuzz/corpus", "Tests/VoxletCore/Text/golden"}) {
        for (const auto& entry : fs::directory_iterator(voxlet::test::sourceDir() / folder)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().filename().string());
            // Binary mode keeps the bytes as stored; a translated line ending could hide a CR that
            // the parser has to refuse.
            std::ifstream in(entry.path(), std::ios::binary);
            expectTheDocumentsChildren({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        }
    }
}

TEST(ParserEntryTest, ParsingThroughTheDocumentTypeGivesTheSameTree) {
    const std::string text = "* a\nb *c*\n";
    EXPECT_EQ(OrgDocument::parsing(text), parseOrgDocument(text));
}

} // namespace
} // namespace voxlet::org::test

namespace voxlet::org::test {
namespace {

TEST(ParserEntryTest, HugeNestingIsRefusedWithoutExhaustingTheStack) {
    std::string text;
    // The indentation climbs from 0 to 49 spaces and starts over, 2,000 times, for about 2.85
    // million bytes. Each climb nests far deeper than 24, so the limit has to end the parse early.
    for (int i = 0; i < 100000; ++i) text += std::string(static_cast<std::size_t>(i % 50), ' ') + "- x\n";
    EXPECT_THAT(parsed(text), ::testing::StartsWith("error: input nests deeper than 24"));
}

TEST(ParserEntryTest, UnclosedOpenersStayText) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "*a [fn:x: [cite: <<b \\( ";
    const std::string result = parsed("$$ " + text + "\n");
    EXPECT_EQ(result.rfind("section[paragraph[\"$$ *a [fn:x: [cite: <<b \\\\( *a", 0), 0u) << result.substr(0, 80);
    // The source contains neither this word nor the one below, so finding either could only mean
    // that a node of that type was made.
    EXPECT_EQ(result.find("bold"), std::string::npos);
    EXPECT_EQ(result.find("footnote-reference"), std::string::npos);
}

} // namespace
} // namespace voxlet::org::test
