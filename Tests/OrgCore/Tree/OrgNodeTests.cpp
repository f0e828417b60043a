/*
 * Exercises the node type and its records: kind names and raw enum values, the fields shared
 * between kinds, copy-on-change setters, children and walking, casts, plain text and affiliated
 * keyword lookups. Setters return a changed node and must leave other holders of the same record
 * untouched. Walking follows childNodes order, so what counts as a child also decides what the
 * document searches find; captions and timestamps do not. Plain text is gathered from the same
 * kind of tree, with a size limit against huge blank counts. Sample text nodes come from the
 * shared samples header.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"
#include "OrgSampleTrees.hpp"

using namespace voxlet::org;
using samples::text;

namespace {

std::vector<std::string> typeNames(const std::vector<OrgNode>& nodes) {
    std::vector<std::string> names;
    for (const auto& node : nodes) names.emplace_back(node.typeName());
    return names;
}

// Shows a node without text as its type in angle brackets, so one list of strings can express both
// the order and the kinds of a walk.
std::vector<std::string> texts(const std::vector<OrgNode>& nodes) {
    std::vector<std::string> values;
    for (const auto& node : nodes) values.push_back(node.asText().value_or("<" + std::string(node.typeName()) + ">"));
    return values;
}

} // namespace

TEST(OrgNodeKindTest, KindStringsAreKebabCaseOfTheCaseNames) {
    EXPECT_EQ(OrgNode(OrgSrcBlock{}).typeName(), "src-block");
    EXPECT_EQ(OrgNode(OrgStrikethrough{}).typeName(), "strikethrough");
    EXPECT_EQ(OrgNode(OrgTableRow{}).typeName(), "table-row");
    EXPECT_EQ(OrgNode(OrgDocument{}).typeName(), "document");
    EXPECT_EQ(kindString(OrgNodeKind::babelCall), "babel-call");
    EXPECT_EQ(kindString(OrgNodeKind::verseBlock), "verse-block");
}

TEST(OrgNodeKindTest, EveryKindStringReadsBackToItsKindAndNothingElseMatches) {
    for (std::size_t i = 0; i < orgNodeKindCount; ++i) {
        // Casting each index below the count relies on the enum values running from 0 without
        // gaps. A kind added without its own string fails the read-back on the next lines.
        const auto kind = static_cast<OrgNodeKind>(i);
        const std::string_view string = kindString(kind);
        ASSERT_EQ(orgNodeKind(string), kind) << string;
        for (char c : string) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << string;
    }
    // Near misses that must not match: an extra hyphen, the camel-case enum name, a capital letter
    // and the empty string.
    EXPECT_EQ(orgNodeKind("strike-through"), std::nullopt);
    EXPECT_EQ(orgNodeKind("srcBlock"), std::nullopt);
    EXPECT_EQ(orgNodeKind("Headline"), std::nullopt);
    EXPECT_EQ(orgNodeKind(""), std::nullopt);
}

TEST(OrgEnumTest, RawValuesReadBackExactlyAndNothingElse) {
    EXPECT_EQ(fromRawValue<OrgRepType>("+"), OrgRepType::plus);
    EXPECT_EQ(fromRawValue<OrgRepType>(".+"), OrgRepType::dotPlus);
    EXPECT_EQ(fromRawValue<OrgRepType>("--"), OrgRepType::minusMinus);
    // Matching is exact: neither a trailing space nor the name of the enum case is accepted, and
    // units below are case-sensitive.
    EXPECT_EQ(fromRawValue<OrgRepType>("+ "), std::nullopt);
    EXPECT_EQ(fromRawValue<OrgRepType>("plus"), std::nullopt);
    EXPECT_EQ(fromRawValue<OrgTimestampKind>("active-range"), OrgTimestampKind::activeRange);
    EXPECT_EQ(fromRawValue<OrgTimestampKind>("activeRange"), std::nullopt);
    EXPECT_EQ(fromRawValue<OrgCheckbox>(""), std::nullopt);
    EXPECT_EQ(fromRawValue<OrgRepUnit>("W"), std::nullopt);
    EXPECT_EQ(rawValue(OrgTimestampKind::inactiveRange), "inactive-range");
    EXPECT_EQ(rawValue(OrgRepType::plusPlus), "++");
}

TEST(OrgEnumTest, AllCasesAreInDeclarationOrder) {
    const auto units = allCases<OrgRepUnit>();
    // The cases are copied into a vector so that one comparison checks both content and order.
    EXPECT_EQ((std::vector<OrgRepUnit>(units.begin(), units.end())),
              (std::vector<OrgRepUnit>{OrgRepUnit::h, OrgRepUnit::d, OrgRepUnit::w, OrgRepUnit::m, OrgRepUnit::y}));
    EXPECT_EQ(allCases<OrgTimestampKind>().back(), OrgTimestampKind::diary);
    EXPECT_EQ(allCases<OrgTimestampKind>().size(), 5u);
}

TEST(OrgSpanTest, MakeTakesAnOptionalContentsRange) {
    const OrgSpan bare = OrgSpan::make(1, 12, std::nullopt);
    EXPECT_EQ(bare.begin, 1);
    EXPECT_EQ(bare.end, 12);
    EXPECT_FALSE(bare.contentsBegin.has_value());
    EXPECT_FALSE(bare.contentsEnd.has_value());
    // The contents range is given as one pair, so both ends are set together or, as above, neither
    // is.
    const OrgSpan withContents = OrgSpan::make(0, 10, std::pair{5, 9});
    EXPECT_EQ(withContents.contentsBegin, 5);
    EXPECT_EQ(withContents.contentsEnd, 9);
}

TEST(OrgNodeTest, CommonFieldsFollowTheKind) {
    // Text has no such field, which reads as std::nullopt and not as 0.
    EXPECT_EQ(OrgNode(OrgText{"a"}).postBlank(), std::nullopt);
    EXPECT_EQ(OrgNode(OrgLineBreak{.postBlank = 2}).postBlank(), 2);

    const OrgAffiliated named{{{"NAME", OrgAffiliated::Value::text("n")}}};
    // A clock is an element without affiliated keywords; a statistics cookie
    // is an object with them.
    EXPECT_EQ(OrgNode(OrgClock{}).affiliated(), nullptr);
    const OrgNode cookie = OrgStatisticsCookie{.value = "[1/2]", .affiliated = named};
    ASSERT_NE(cookie.affiliated(), nullptr);
    EXPECT_EQ(*cookie.affiliated(), named);
    // A paragraph can have affiliated keywords but has none here. The null pointer is the same as
    // for a clock, so it does not tell whether the kind supports them.
    EXPECT_EQ(OrgNode(OrgParagraph{}).affiliated(), nullptr);
}

TEST(OrgNodeTest, ANewRecordHasNoSpanAndSettingSpanLeavesTheOriginalAlone) {
    const OrgNode bare = OrgParagraph{.children = {text("x")}};
    EXPECT_EQ(bare.span(), std::nullopt);

    const OrgSpan span = OrgSpan::make(0, 5, std::pair{0, 4});
    // Called on a const node, the setter has to build a new one, and bare is checked again
    // afterwards to prove it.
    const OrgNode spanned = bare.settingSpan(span);
    EXPECT_EQ(spanned.span(), span);
    EXPECT_EQ(bare.span(), std::nullopt);

    const OrgNode cleared = spanned.settingSpan(std::nullopt);
    EXPECT_EQ(cleared.span(), std::nullopt);
    EXPECT_EQ(spanned.span(), span);
    // The children are carried over, not copied.
    EXPECT_EQ(&cleared.getIf<OrgParagraph>()->children[0].getIf<OrgText>()->value,
              &bare.getIf<OrgParagraph>()->children[0].getIf<OrgText>()->value);
}

TEST(OrgNodeTest, SettingOnAMovedNodeKeepsOtherHoldersUnchanged) {
    const OrgNode original = OrgBold{.children = {text("b")}, .postBlank = 1};
    OrgNode shared = original;
    // The moved node shares its record with original, so even the rvalue setter may not change
    // that record in place. Doing so would turn original's postBlank from 1 into 3.
    const OrgNode changed = std::move(shared).settingPostBlank(3);
    EXPECT_EQ(changed.postBlank(), 3);
    EXPECT_EQ(original.postBlank(), 1);

    OrgNode unique = OrgBold{.children = {text("b")}, .postBlank = 1};
    // Here the moved node is the sole holder. The fields that were not set, such as postBlank,
    // must survive whichever way the setter takes.
    const OrgNode reused = std::move(unique).settingSpan(OrgSpan{0, 3});
    EXPECT_EQ(reused.span(), (OrgSpan{0, 3}));
    EXPECT_EQ(reused.postBlank(), 1);
}

TEST(OrgNodeTest, SettingPostBlankOnTextReturnsItUnchanged) {
    const OrgNode node = text("t");
    // The setter does nothing for a kind without the field, unlike settingAffiliated, which
    // reports the same situation with std::nullopt.
    EXPECT_EQ(node.settingPostBlank(4), node);
    EXPECT_EQ(node.settingPostBlank(4).postBlank(), std::nullopt);
}

TEST(OrgNodeTest, SettingAffiliatedOnlyForKindsWithTheField) {
    const OrgAffiliated affiliated{{{"CAPTION", OrgAffiliated::Value::strings({"c"})}}};
    EXPECT_EQ(OrgNode(OrgBold{}).settingAffiliated(affiliated), std::nullopt);
    EXPECT_EQ(OrgNode(OrgClock{}).settingAffiliated(affiliated), std::nullopt);
    EXPECT_EQ(OrgNode(text("t")).settingAffiliated(affiliated), std::nullopt);

    const OrgNode paragraph = OrgParagraph{.children = {text("p")}};
    // The result is an optional because a kind may lack the field, so check it before use.
    // Children are kept and the source paragraph stays without keywords.
    const auto withAffiliated = paragraph.settingAffiliated(affiliated);
    ASSERT_TRUE(withAffiliated.has_value());
    ASSERT_NE(withAffiliated->affiliated(), nullptr);
    EXPECT_EQ(*withAffiliated->affiliated(), affiliated);
    EXPECT_EQ(withAffiliated->childNodes(), paragraph.childNodes());
    EXPECT_EQ(paragraph.affiliated(), nullptr);

    OrgNode unique = OrgItalic{};
    // The rvalue form must give the same answer as the const one for a kind without the field.
    EXPECT_EQ(std::move(unique).settingAffiliated(affiliated), std::nullopt);
}

TEST(OrgNodeTest, ChildNodesFollowEachKindsRule) {
    const OrgNode a = text("A"), b = text("B");
    const OrgNode s = OrgSection{.children = {text("S")}};
    const OrgNode h = OrgHeadline{.level = 2, .trueLevel = 2, .title = {text("H")}};
    // Title nodes come first, then the section and sub-headlines. Code that needs only the body of
    // a headline cannot use childNodes for it.
    const OrgNode headline = OrgHeadline{.level = 1, .trueLevel = 1, .title = {a, b}, .children = {s, h}};
    EXPECT_EQ(headline.childNodes(), (std::vector<OrgNode>{a, b, s, h}));

    const OrgNode p = text("P"), q = text("Q");
    const OrgNode r1 = OrgCitationReference{.key = "one"}, r2 = OrgCitationReference{.key = "two"};
    // The order is prefix, suffix, then references, so the suffix comes before the references and
    // not after them.
    const OrgNode citation = OrgCitation{.prefix = std::vector{p}, .suffix = std::vector{q}, .children = {r1, r2}};
    EXPECT_EQ(citation.childNodes(), (std::vector<OrgNode>{p, q, r1, r2}));

    // Kinds that may have children give an empty list when they have none. A table in the table.el
    // flavour holds its content as one string and so has no rows to give.
    EXPECT_TRUE(OrgNode(OrgLink{.path = "x"}).childNodes().empty());
    EXPECT_TRUE(OrgNode(OrgTable{.flavour = OrgTable::TableElFlavour{"+--+"}}).childNodes().empty());
    EXPECT_TRUE(OrgNode(OrgFootnoteReference{.label = "1"}).childNodes().empty());

    const OrgItem item{.bullet = "- ", .tag = std::vector{text("term")}, .children = {OrgNode(OrgParagraph{})}};
    // The same item three times gives three children: duplicates are not merged.
    const OrgNode list = OrgList{.kind = OrgListKind::unordered, .children = {item, item, item}};
    EXPECT_EQ(typeNames(list.childNodes()), (std::vector<std::string>{"item", "item", "item"}));
    // Lists hold plain OrgItem records, and childNodes hands them out wrapped as nodes. An item's
    // own children begin with its tag, as the next line shows.
    EXPECT_EQ(list.childNodes()[0], OrgNode(item));
    EXPECT_EQ(typeNames(OrgNode(item).childNodes()), (std::vector<std::string>{"text", "paragraph"}));

    const OrgTableRow row{.children = {OrgTableCell{.children = {text("c")}}, OrgTableCell{}}};
    const OrgNode table = OrgTable{.flavour = OrgTable::OrgFlavour{{row}}};
    EXPECT_EQ(typeNames(table.childNodes()), (std::vector<std::string>{"table-row"}));
    EXPECT_EQ(typeNames(OrgNode(row).childNodes()), (std::vector<std::string>{"table-cell", "table-cell"}));
    const OrgNode drawer = OrgPropertyDrawer{.children = {OrgNodeProperty{.key = "ID"}}};
    EXPECT_EQ(typeNames(drawer.childNodes()), (std::vector<std::string>{"node-property"}));

    // Timestamps of clocks and planning lines and captions are not children.
    const OrgTimestamp stamp{.kind = OrgTimestampKind::inactive};
    // Consequently walk and the searches built on it do not reach these timestamps; read them from
    // the record's fields.
    EXPECT_TRUE(OrgNode(OrgClock{.value = stamp}).childNodes().empty());
    EXPECT_TRUE(OrgNode(OrgPlanning{.scheduled = stamp}).childNodes().empty());
}

TEST(OrgNodeTest, WalkIsPreOrderAndStartsWithTheNode) {
    const OrgNode paragraph = OrgParagraph{.children = {text("T1"), OrgBold{.children = {text("T2")}}, text("T3")}};
    // The bold node appears before its own text and T3 only after that subtree is finished: a
    // parent first, then its children from left to right.
    EXPECT_EQ(texts(paragraph.walk()), (std::vector<std::string>{"<paragraph>", "T1", "<bold>", "T2", "T3"}));
    std::vector<std::string> seen;
    // From here on the name texts means this result and hides the helper function used above. The
    // predicate also records each node it is asked about, which shows that matching does not stop
    // the search or skip children.
    const auto texts = paragraph.all([&](const OrgNode& node) {
        seen.emplace_back(node.typeName());
        return node.is<OrgText>();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"paragraph", "text", "bold", "text", "text"}));
    EXPECT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1].asText(), "T2");
}

TEST(OrgNodeTest, CastsAnswerOnlyForTheirKind) {
    // Code and verbatim carry a string value too, but asText answers for text nodes only. Use
    // plainText to collect all three.
    EXPECT_EQ(OrgNode(OrgCode{.value = "c"}).asText(), std::nullopt);
    EXPECT_EQ(OrgNode(OrgVerbatim{.value = "v"}).asText(), std::nullopt);
    EXPECT_EQ(OrgNode(text("t")).asText(), "t");
    EXPECT_EQ(OrgNode(OrgSection{}).asParagraph(), std::nullopt);
    EXPECT_EQ(OrgNode(OrgParagraph{}).asSection(), std::nullopt);
    EXPECT_EQ(OrgNode(OrgLink{.path = "p"}).asLink()->path, "p");
    EXPECT_EQ(OrgNode(OrgHeadline{.level = 3}).asHeadline()->level, 3);
}

TEST(OrgDocumentTest, WalkAndSearchesCoverEveryDepthButNotCaptions) {
    // The document itself counts as the first node of its walk, so even an empty one gives 1.
    EXPECT_EQ(OrgDocument{}.walk().size(), 1u);
    EXPECT_EQ(OrgDocument{}.walk()[0].typeName(), "document");

    const OrgNode captionLink = OrgLink{.path = "caption"};
    const OrgAffiliated caption{{{"CAPTION", OrgAffiliated::Value::captions({{{captionLink}, std::nullopt}})}}};
    // The paragraph has one link in its body and another in its caption. Only the body link, two
    // headlines deep, may turn up in the search below.
    const OrgNode inner = OrgHeadline{.level = 2, .trueLevel = 2, .title = {text("inner")},
                                      .children = {OrgSection{.children = {OrgParagraph{
                                          .children = {OrgLink{.path = "body"}}, .affiliated = caption}}}}};
    const OrgNode outer = OrgHeadline{.level = 1, .trueLevel = 1, .title = {text("outer")}, .children = {inner}};
    const OrgDocument document{.children = {outer}};

    // Results follow the walk, so the outer headline comes before the inner one it contains.
    const auto headlines = document.allHeadlines();
    ASSERT_EQ(headlines.size(), 2u);
    EXPECT_EQ(headlines[0].level, 1);
    EXPECT_EQ(headlines[1].level, 2);
    const auto links = document.allLinks();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].path, "body");
    EXPECT_EQ(document.root().typeName(), "document");
}

TEST(OrgPlainTextTest, TextCodeAndVerbatimValuesWithTrailingSpaces) {
    const std::vector<OrgNode> nodes{text("x"), OrgCode{.value = "y", .postBlank = 1},
                                     OrgBold{.children = {text("z")}, .postBlank = 2}};
    // Traced: "x", then "y" with one space, then "z" with the two spaces that belong to the bold
    // around it. A container's blanks follow its children's text.
    EXPECT_EQ(plainText(nodes), "xy z  ");
    EXPECT_EQ(plainText(std::vector<OrgNode>{}), "");
    // An entity adds no text of its own, only its trailing space.
    EXPECT_EQ(plainText(std::vector<OrgNode>{OrgEntity{.name = "alpha", .postBlank = 1}}), " ");
    EXPECT_EQ(plainText(std::vector<OrgNode>{OrgVerbatim{.value = "v", .postBlank = 2}, text("w")}), "v  w");
    // Elements give spaces, never newlines, for their blank lines.
    const OrgNode paragraph = OrgParagraph{.children = {text("a"), OrgLink{.path = "p"}}, .postBlank = 1};
    // Each paragraph gives "a", nothing for the link without children, and one space.
    EXPECT_EQ(plainText(std::vector<OrgNode>{paragraph, paragraph}), "a a ");
}

TEST(OrgPlainTextTest, NegativePostBlankCountsAsNone) {
    // Negative counts can arrive in a tree from outside; they are treated as 0, so no space is
    // added and no huge unsigned length arises.
    EXPECT_EQ(plainText(std::vector<OrgNode>{OrgCode{.value = "c", .postBlank = -5},
                                             OrgBold{.children = {text("b")}, .postBlank = -1}}),
              "cb");
}

// A count near 2^32 (or 2^63) in a tree from outside would otherwise make the
// plain text allocate gigabytes; it stops at the library's text limit instead.
TEST(OrgPlainTextTest, HostileCountsStopAtTheTextLimit) {
    // Gives the refusal's message, or a fixed text that matches no expected message if nothing was
    // thrown.
    const auto refusal = [](const std::vector<OrgNode>& nodes) -> std::string {
        try {
            (void)plainText(nodes);
        } catch (const OrgError& error) {
            EXPECT_EQ(error.kind(), OrgError::Case::malformedTree);
            return error.message();
        }
        return "no refusal";
    };
    const std::string message = "plainText: text exceeds 256 MiB";
    EXPECT_EQ(refusal({OrgCode{.value = "c", .postBlank = 4294967295}}), message);
    // With the largest 64-bit count, adding it to the length so far would overflow, so the limit
    // has to be checked without forming that sum.
    EXPECT_EQ(refusal({OrgBold{.children = {text("b")}, .postBlank = INT64_MAX}}), message);
    // Many nodes each under the limit, together over it.
    const OrgNode wide = OrgEntity{.name = "e", .postBlank = 100 << 20};
    EXPECT_EQ(refusal({wide, wide, wide}), message);
    // Right at the limit is still text.
    const OrgNode half = OrgEntity{.name = "e", .postBlank = 128 << 20};
    // Twice 128 MiB is exactly 256 MiB: the limit is inclusive. The string is really built, so
    // this test needs that much memory.
    EXPECT_EQ(plainText(std::vector<OrgNode>{half, half}).size(), std::size_t{256} << 20);
}

TEST(OrgAffiliatedTest, LookupsTakeTheFirstEntryOfTheRightCase) {
    using Value = OrgAffiliated::Value;
    // The repeated keys are deliberate: NAME first holds a list and later a text, while ATTR_HTML
    // holds two texts.
    const OrgAffiliated affiliated{{
        {"NAME", Value::strings({"a", "b"})},
        {"CAPTION", Value::strings({"c"})},
        {"NAME", Value::text("second")},
        {"ATTR_HTML", Value::text("first")},
        {"ATTR_HTML", Value::text("later")},
    }};
    ASSERT_NE(affiliated["CAPTION"], nullptr);
    EXPECT_EQ(*affiliated["CAPTION"]->stringsValue(), (std::vector<std::string>{"c"}));
    // The key is there, but its value is a list of strings and not captions, so the result is
    // empty.
    EXPECT_TRUE(affiliated.captions().empty());
    // The lookup stops at the first NAME entry, which is a list, and does not go on to the text
    // "second" further down.
    EXPECT_EQ(affiliated.name(), std::nullopt);
    EXPECT_EQ(*affiliated["ATTR_HTML"]->stringValue(), "first");
    // Keys are compared with their case, so a lower-case spelling finds nothing.
    EXPECT_EQ(affiliated["name"], nullptr);
    EXPECT_EQ(affiliated["attr_html"], nullptr);
    EXPECT_EQ(Value::text("t").stringsValue(), nullptr);
    EXPECT_EQ(Value::strings({}).stringValue(), nullptr);

    // A caption pairs a long form with an optional short one; both are lists of nodes, hence at(0)
    // below.
    const OrgAffiliated captioned{{{"NAME", Value::text("fig")},
                                   {"CAPTION", Value::captions({{{text("long")}, std::vector{text("short")}}})}}};
    EXPECT_EQ(captioned.name(), "fig");
    ASSERT_EQ(captioned.captions().size(), 1u);
    EXPECT_EQ(captioned.captions()[0].short_->at(0).asText(), "short");
}
