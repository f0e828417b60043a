/*
 * Pins down what makes two trees, records or affiliated values equal. Strings compare by canonical
 * equivalence, while spans, the order of keyword entries and an absent optional against a present
 * but empty one all count as differences. A table of node pairs, each differing in one nested
 * place, must compare unequal, and the first node of each pair must equal both a copy of itself
 * and a rebuilt one. The last test requires that sharing a subtree between holders makes no
 * difference to comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrgCore/Tree/OrgRecords.hpp"
#include "OrgSampleTrees.hpp"

using namespace voxlet::org;
using samples::text;

namespace {

const std::string precomposed = "caf\xC3\xA9";   // café with U+00E9
const std::string decomposed = "cafe\xCC\x81";   // café with e + U+0301
const std::string otherAccent = "cafe\xCC\x80";  // cafè with e + U+0300

} // namespace

// The two equal spellings differ in length, 5 bytes against 6, so a plain byte comparison would
// fail here. Tags and day names are included because string fields inside records must follow the
// same rule as text nodes.
TEST(OrgEqualityTest, StringsCompareByCanonicalEquivalence) {
    EXPECT_EQ(text(precomposed), text(decomposed));
    EXPECT_NE(text(precomposed), text(otherAccent));
    EXPECT_NE(text("abc"), text("abd"));
    EXPECT_EQ((OrgHeadline{.tags = {precomposed}}), (OrgHeadline{.tags = {decomposed}}));
    EXPECT_EQ((OrgDate{.year = 1, .dayname = precomposed}), (OrgDate{.year = 1, .dayname = decomposed}));
    // Malformed UTF-8 compares by its bytes: two different bad texts are unequal.
    EXPECT_NE(text("\xFF"), text("\xFE"));
    EXPECT_EQ(text("\xFF"), text("\xFF"));
}

// A difference in position alone makes two otherwise identical trees unequal, so a comparison
// meant to ignore positions has to clear the spans first.
TEST(OrgEqualityTest, SpansAndAffiliatedKeywordsTakePart) {
    const OrgHeadline headline{.level = 1, .trueLevel = 1, .title = {text("t")}};
    OrgHeadline elsewhere = headline;
    elsewhere.span = OrgSpan{10, 20};
    EXPECT_NE(headline, elsewhere);
    EXPECT_NE(OrgNode(headline), OrgNode(elsewhere));
    EXPECT_NE(OrgNode(headline), OrgNode(headline).settingSpan(OrgSpan{0, 1}));

    using Value = OrgAffiliated::Value;
    // The same two entries in swapped order: affiliated keywords compare as a sequence, not as a
    // map.
    const OrgAffiliated ab{{{"A", Value::text("1")}, {"B", Value::text("2")}}};
    const OrgAffiliated ba{{{"B", Value::text("2")}, {"A", Value::text("1")}}};
    EXPECT_NE(ab, ba);
    // An entry holding an empty list is still an entry, so it differs from having no entries.
    EXPECT_NE(OrgAffiliated{}, (OrgAffiliated{{{"A", Value::strings({})}}}));
    // Empty captions and empty strings are different cases.
    EXPECT_NE(Value::captions({}), Value::strings({}));
    EXPECT_NE(OrgNode(OrgParagraph{}), OrgNode(OrgParagraph{.affiliated = OrgAffiliated{}}));
}

TEST(OrgEqualityTest, EveryFieldOfANestedRecordIsCompared) {
    struct Case {
        const char* name;
        OrgNode a;
        OrgNode b;
    };
    const OrgTimestamp stamp{.kind = OrgTimestampKind::active, .start = OrgDate{2024, 1, 2}};
    OrgTimestamp laterStamp = stamp;
    // Only the day changes, from 2 to 3, so the clock case passes only if comparison goes through
    // the node, its timestamp and the optional start date.
    laterStamp.start->day = 3;
    const OrgItem item{.bullet = "-", .children = {OrgNode(OrgParagraph{.children = {text("x")}})}};
    OrgItem otherItem = item;
    otherItem.checkbox = OrgCheckbox::on;
    const OrgTableRow row{.children = {OrgTableCell{.children = {text("1")}}}};
    const OrgTableRow otherRow{.children = {OrgTableCell{.children = {text("2")}}}};
    // A new record field that holds data needs a pair here, otherwise a comparison that skips it
    // goes unnoticed.
    const std::vector<Case> cases{
        {"kind", OrgBold{.children = {text("x")}}, OrgItalic{.children = {text("x")}}},
        {"child text", OrgBold{.children = {text("x")}}, OrgBold{.children = {text("y")}}},
        {"child count", OrgBold{.children = {text("x")}}, OrgBold{.children = {text("x"), text("x")}}},
        {"postBlank", OrgCode{.value = "c", .postBlank = 0}, OrgCode{.value = "c", .postBlank = 1}},
        {"bool", OrgEntity{.name = "a", .useBrackets = true}, OrgEntity{.name = "a"}},
        {"optional", OrgSrcBlock{.language = "c"}, OrgSrcBlock{}},
        {"clock timestamp", OrgClock{.value = stamp}, OrgClock{.value = laterStamp}},
        {"item in list", OrgList{.children = {item}}, OrgList{.children = {otherItem}}},
        {"deep item child", OrgList{.children = {item}},
         OrgList{.children = {OrgItem{.bullet = "-", .children = {OrgNode(OrgParagraph{.children = {text("z")}})}}}}},
        {"cell in row", OrgTable{.flavour = OrgTable::OrgFlavour{{row}}},
         OrgTable{.flavour = OrgTable::OrgFlavour{{otherRow}}}},
        {"flavour", OrgTable{.flavour = OrgTable::OrgFlavour{}}, OrgTable{.flavour = OrgTable::TableElFlavour{""}}},
        {"caption node", OrgParagraph{.affiliated = OrgAffiliated{{{"CAPTION", OrgAffiliated::Value::captions(
                                                       {{{text("a")}, std::nullopt}})}}}},
         OrgParagraph{.affiliated =
                          OrgAffiliated{{{"CAPTION", OrgAffiliated::Value::captions({{{text("b")}, std::nullopt}})}}}}},
        {"results hash", OrgParagraph{.affiliated = OrgAffiliated{{{"RESULTS", OrgAffiliated::Value::results({"v", "h"})}}}},
         OrgParagraph{.affiliated = OrgAffiliated{{{"RESULTS", OrgAffiliated::Value::results({"v", std::nullopt})}}}}},
    };
    // The case name is streamed into each expectation because the loop would otherwise not tell
    // which pair failed.
    for (const auto& c : cases) {
        EXPECT_NE(c.a, c.b) << c.name;
        EXPECT_EQ(c.a, OrgNode(c.a)) << c.name;
        // A structurally equal copy built separately is equal.
        EXPECT_EQ(c.a, c.a.settingSpan(std::nullopt)) << c.name;
    }
}

TEST(OrgEqualityTest, SharedSubtreesAndSeparateCopiesAreEqual) {
    const OrgNode shared = OrgParagraph{.children = {text("p")}};
    // The first section holds the same node twice, the second a separately built paragraph and
    // then that node, so one comparison covers both distinct and shared children.
    const OrgDocument one{.children = {OrgSection{.children = {shared, shared}}}};
    const OrgDocument two{.children = {OrgSection{.children = {OrgParagraph{.children = {text("p")}}, shared}}}};
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.root(), two.root());
}
