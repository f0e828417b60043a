/*
 * Tests the parts of the renderer that surround the single elements: the typed field readers, the
 * document root, and the limits on nesting and output size. Reader rows go through readOutcome and
 * document rows through renderOrg, and both end in renderOutcome, which turns a refusal into '!'
 * and its message. The later tests build their trees in memory with node, documentOf and
 * boldChain, because JSON text cannot be nested deeply enough to reach some of the cases. Where a
 * tree has several faults, the expected message also fixes which one is met first.
 */
#include "OrgCore/Renderer/OrgRenderer.hpp"
#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

#include "RenderCase.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace voxlet::org::test {
namespace {

// MARK: Readers

struct ReaderCase {
    std::string_view name;
    // Has to be one of the keys in readOutcome's map; at() throws std::out_of_range for another
    // word.
    std::string_view reader;
    std::string_view json;
    std::string_view expected;  // the result, or "!" + the message
};

// Brings readers with different return types down to one string, so that a single table can cover
// them. The context is fixed as 'ctx' and the key as 'k', which is why these two appear in the
// expected messages.
std::string readOutcome(std::string_view reader, const OrgJSON& node) {
    using R = OrgRenderer;
    // The lambdas hold node by reference and run only when picked, so building the map reads
    // nothing from the node and raises no fault. The map must not outlive this call.
    const std::map<std::string_view, std::function<std::string()>> readers{
        {"nodeType", [&] { return R::nodeType(node); }},
        {"fields", [&] { return std::to_string(R::fields(node, "ctx").size()) + " members"; }},
        {"array", [&] { return std::to_string(R::array(node, "ctx", "k").size()) + " elements"; }},
        {"string", [&] { return R::string(node, "ctx", "k"); }},
        {"int", [&] { return std::to_string(R::int_(node, "ctx", "k")); }},
        {"bool", [&] { return std::string(R::bool_(node, "ctx", "k") ? "true" : "false"); }},
        {"stringOrNull",
         [&] {
             // A null pointer means that the field was there and held JSON null. It is shown as
             // 'nil', so a row should not use that word as a stored string, or the two could not
             // be told apart.
             const std::string* value = R::stringOrNull(node, "ctx", "k");
             return value ? *value : std::string("nil");
         }},
        {"intOrNull",
         [&] {
             // The test is for presence and not for the number, so a stored 0 would be shown as
             // '0' and not as 'nil'.
             const auto value = R::intOrNull(node, "ctx", "k");
             return value ? std::to_string(*value) : std::string("nil");
         }},
        {"secondaryOrNull",
         [&] {
             // Only the array's size is shown, and its elements are not checked at this stage:
             // [1,"x"] passes as two elements although neither is an object.
             const auto* value = R::secondaryOrNull(node, "ctx", "k");
             return value ? std::to_string(value->size()) + " elements" : std::string("nil");
         }},
        {"count", [&] { return std::to_string(R::count(node, "ctx", "k")); }},
    };
    // The inner lambda ignores its argument, since the chosen reader has already captured the same
    // node. The call runs inside renderOutcome so that a refusal becomes text.
    return renderOutcome([&](const OrgJSON&) { return readers.at(reader)(); }, node);
}

class OrgRendererReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(OrgRendererReaderTest, ReadsOrRefusesWithTheTableMessage) {
    const ReaderCase& c = GetParam();
    // The JSON is parsed before renderOutcome is entered, so the '!' outcomes compared here come
    // from the readers and not from parsing.
    EXPECT_EQ(readOutcome(c.reader, OrgJSON::fromText(c.json)), c.expected) << c.name;
}

// Three rules run through the rows. Nothing is converted: 1.0 is not an integer, 1 is not a bool
// and "1" is not a number. For the OrNull readers null is a value but a missing key is a fault,
// each with its own message. A node that is not an object is refused before the key is looked up.
// The count reader adds a sign check to the integer one, so 2.0 gets the integer message and -1
// the negative one.
const ReaderCase readerCases[] = {
    {"type", "nodeType", R"({"type":"bold"})", "bold"},
    {"type not a string", "nodeType", R"({"type":3})", "!node with no string 'type' field"},
    {"type absent", "nodeType", R"({})", "!node with no string 'type' field"},
    {"type of an array", "nodeType", R"([{"type":"bold"}])", "!node with no string 'type' field"},
    {"fields", "fields", R"({"a":1,"b":2})", "2 members"},
    {"fields of a string", "fields", R"("x")", "!ctx: node is not a JSON object"},
    {"array", "array", R"({"k":[1,2]})", "2 elements"},
    {"array absent", "array", R"({})", "!ctx: missing or non-array 'k'"},
    {"array of an object", "array", R"({"k":{}})", "!ctx: missing or non-array 'k'"},
    {"array on a non-object", "array", R"([1])", "!ctx: node is not a JSON object"},
    {"string", "string", R"({"k":" as stored "})", " as stored "},
    {"string null", "string", R"({"k":null})", "!ctx: missing or non-string 'k'"},
    {"string from a number", "string", R"({"k":1})", "!ctx: missing or non-string 'k'"},
    {"int", "int", R"({"k":-7})", "-7"},
    {"int from a double", "int", R"({"k":1.0})", "!ctx: missing or non-integer 'k'"},
    {"int from a string", "int", R"({"k":"1"})", "!ctx: missing or non-integer 'k'"},
    {"bool", "bool", R"({"k":true})", "true"},
    {"bool from a number", "bool", R"({"k":1})", "!ctx: missing or non-bool 'k'"},
    {"bool from a string", "bool", R"({"k":"true"})", "!ctx: missing or non-bool 'k'"},
    {"stringOrNull string", "stringOrNull", R"({"k":"v"})", "v"},
    {"stringOrNull null", "stringOrNull", R"({"k":null})", "nil"},
    {"stringOrNull absent", "stringOrNull", R"({})", "!ctx: missing 'k' (null is legal, absent is not)"},
    {"stringOrNull other", "stringOrNull", R"({"k":[]})", "!ctx: 'k' is neither string nor null"},
    {"stringOrNull on a non-object", "stringOrNull", R"(null)", "!ctx: node is not a JSON object"},
    {"intOrNull int", "intOrNull", R"({"k":3})", "3"},
    {"intOrNull null", "intOrNull", R"({"k":null})", "nil"},
    {"intOrNull absent", "intOrNull", R"({})", "!ctx: missing 'k' (null is legal, absent is not)"},
    {"intOrNull double", "intOrNull", R"({"k":3.0})", "!ctx: 'k' is neither integer nor null"},
    {"secondaryOrNull array", "secondaryOrNull", R"({"k":[1,"x"]})", "2 elements"},
    {"secondaryOrNull null", "secondaryOrNull", R"({"k":null})", "nil"},
    {"secondaryOrNull absent", "secondaryOrNull", R"({})", "!ctx: missing 'k' (null is legal, absent is not)"},
    {"secondaryOrNull object", "secondaryOrNull", R"({"k":{}})", "!ctx: 'k' is neither an object array nor null"},
    {"count", "count", R"({"k":0})", "0"},
    {"count negative", "count", R"({"k":-1})", "!ctx: negative 'k'"},
    {"count double", "count", R"({"k":2.0})", "!ctx: missing or non-integer 'k'"},
};

INSTANTIATE_TEST_SUITE_P(Readers, OrgRendererReaderTest, ::testing::ValuesIn(readerCases),
                         [](const auto& info) { return caseName(info.param.name); });

// MARK: Document root

class OrgRendererDocumentTest : public ::testing::TestWithParam<RenderCase> {};

// Starts at renderOrg and not at renderElement, so the root's type is checked as well: a valid
// section is refused here.
TEST_P(OrgRendererDocumentTest, RendersOrRefuses) {
    const RenderCase& c = GetParam();
    EXPECT_EQ(renderOutcome([](const OrgJSON& tree) { return renderOrg(tree); }, c.json), c.expected) << c.name;
}

#define HEADLINE_MEMBERS R"("level":1,"priority":null,"commented":false,"title":[],"tags":[],"children":[],"postBlank":0)"

// Children are rendered before the document's postBlank is read, so a child's fault hides a fault
// in that field. The size limit takes its turn in the same order: a rule with 4294967295 blank
// lines is refused before the unknown type after it is reached, and the message names the
// document, not the rule. Counts are 64 bits wide and must be checked against the limit before the
// line feeds are written, as the largest one could not be allocated.
const RenderCase documentCases[] = {
    {"two blank lines", R"({"type":"document","children":[],"postBlank":2})", "\n\n"},
    {"nothing", R"({"type":"document","children":[],"postBlank":0})", ""},
    {"children concatenated",
     R"({"type":"document","children":[{"type":"horizontal-rule","postBlank":1},
        {"type":"keyword","key":"K","value":"v","postBlank":0}],"postBlank":1})",
     "-----\n\n#+K: v\n\n"},
    {"root of another type", R"({"type":"section","children":[],"postBlank":0})",
     "!root node is 'section', expected 'document'"},
    {"root that is an array", R"([])", "!node with no string 'type' field"},
    {"no postBlank", R"({"type":"document","children":[]})", "!document: missing or non-integer 'postBlank'"},
    {"a child's fault before the missing postBlank",
     R"({"type":"document","children":[{"type":"item"}]})", "!renderElement: unsupported element type 'item'"},
    {"postBlank as a double", R"({"type":"document","children":[],"postBlank":1.0})",
     "!document: missing or non-integer 'postBlank'"},
    {"headline without todo",
     R"({"type":"document","children":[{"type":"headline","trueLevel":1,"preBlank":0,)" HEADLINE_MEMBERS
     R"(}],"postBlank":0})",
     "!headline: missing 'todo' (null is legal, absent is not)"},
    {"headline with null todo",
     R"({"type":"document","children":[{"type":"headline","trueLevel":1,"preBlank":0,"todo":null,)" HEADLINE_MEMBERS
     R"(}],"postBlank":0})",
     "* \n"},
    {"children as an object", R"({"type":"document","children":{},"postBlank":0})",
     "!document: missing or non-array 'children'"},
    // Counts the tree leaves open: a negative one is refused with its key.
    {"negative document postBlank", R"({"type":"document","children":[],"postBlank":-1})",
     "!document: negative 'postBlank'"},
    {"negative trueLevel",
     R"({"type":"document","children":[{"type":"headline","trueLevel":-2,"preBlank":0,"todo":null,)" HEADLINE_MEMBERS
     R"(}],"postBlank":0})",
     "!headline: negative 'trueLevel'"},
    {"negative preBlank",
     R"({"type":"document","children":[{"type":"headline","trueLevel":1,"preBlank":-1,"todo":null,)" HEADLINE_MEMBERS
     R"(}],"postBlank":0})",
     "!headline: negative 'preBlank'"},
    {"negative object postBlank",
     R"({"type":"document","children":[{"type":"paragraph","postBlank":0,"children":[
        {"type":"bold","children":[],"postBlank":-3}]}],"postBlank":0})",
     "!bold: negative 'postBlank'"},
    {"first fault in reading order wins",
     R"({"type":"document","children":[{"type":"paragraph","children":[],"postBlank":-1},
        {"type":"nonsense"}],"postBlank":-5})",
     "!paragraph: negative 'postBlank'"},
    {"a count past the output limit",
     R"({"type":"document","children":[],"postBlank":9223372036854775807})",
     "!document: rendered text exceeds 256 MiB"},
    {"the output limit before a later fault",
     R"({"type":"document","children":[{"type":"horizontal-rule","postBlank":4294967295},
        {"type":"nonsense"}],"postBlank":0})",
     "!document: rendered text exceeds 256 MiB"},
};

INSTANTIATE_TEST_SUITE_P(Document, OrgRendererDocumentTest, ::testing::ValuesIn(documentCases),
                         [](const auto& info) { return caseName(info.param.name); });

TEST(OrgRendererEntryTest, DocumentEntryRendersItsJSONForm) {
    OrgDocument document;
    document.children.push_back(OrgHorizontalRule{.postBlank = 1});
    document.postBlank = 2;
    // Four line feeds: one ends the rule, one is its postBlank and two belong to the document.
    EXPECT_EQ(renderOrg(document), "-----\n\n\n\n");
    EXPECT_EQ(renderOrg(document), OrgRenderer::renderDocument(document.toJSON()));
}

// MARK: Hostile trees

OrgJSON node(std::string type, std::initializer_list<OrgJSONObject::value_type> members) {
    OrgJSONObject object(members);
    // Set after the members are copied in, so the type argument wins even if the list already has
    // a 'type'.
    object.insert_or_assign("type", OrgJSON::string(std::move(type)));
    return OrgJSON::object(std::move(object));
}

// The document's own postBlank is 0, so the rendered text is that of the children alone.
OrgJSON documentOf(OrgJSON::Array children) {
    return node("document", {{"children", OrgJSON::array(std::move(children))}, {"postBlank", OrgJSON::int_(0)}});
}

// n bold objects around one text, inside a paragraph.
OrgJSON boldChain(std::size_t n) {
    // Built from the inside out: the text comes first and each pass wraps what is there in one
    // more bold.
    OrgJSON inner = node("text", {{"value", OrgJSON::string("x")}});
    for (std::size_t i = 0; i < n; ++i) {
        inner = node("bold", {{"children", OrgJSON::array({inner})}, {"postBlank", OrgJSON::int_(0)}});
    }
    return documentOf({node("paragraph", {{"children", OrgJSON::array({inner})}, {"postBlank", OrgJSON::int_(0)}})});
}

// Takes a finished tree, which avoids the reader's own depth limit on JSON text.
std::string outcome(const OrgJSON& tree) {
    return renderOutcome([](const OrgJSON& t) { return renderOrg(t); }, tree);
}

TEST(OrgRendererHostileTreeTest, NestingStopsAt512Levels) {
    // The document, its paragraph, 509 bolds and the text: 512 levels.
    EXPECT_EQ(outcome(boldChain(509)), std::string(509, '*') + "x" + std::string(509, '*'));
    // One bold more puts the text on level 513, and the refusal names the node that is too deep.
    // In the far longer chain below, level 513 is itself a bold, so that type is named.
    EXPECT_EQ(outcome(boldChain(510)), "!text: nesting deeper than 512");
    // Built in memory far deeper than any JSON text may be: refused before
    // the renderer recurses, so the stack is never at risk.
    EXPECT_EQ(outcome(boldChain(100000)), "!bold: nesting deeper than 512");
}

TEST(OrgRendererHostileTreeTest, DeepHeadlinesAndListsAreRefusedByType) {
    OrgJSON headline = node("section", {{"children", OrgJSON::array({})}, {"postBlank", OrgJSON::int_(0)}});
    OrgJSON list = node("list", {{"children", OrgJSON::array({})}, {"kind", OrgJSON::string("unordered")},
                                 {"postBlank", OrgJSON::int_(0)}});
    // Far deeper than any JSON text the tree reader takes (1000 levels).
    for (int i = 0; i < 20000; ++i) {
        // The fields a headline needs are present, with OrgJSON() as null, so that depth is the
        // one thing left to refuse.
        headline = node("headline", {{"trueLevel", OrgJSON::int_(1)}, {"level", OrgJSON::int_(1)},
                                     {"todo", OrgJSON()}, {"priority", OrgJSON()},
                                     {"commented", OrgJSON::bool_(false)}, {"title", OrgJSON::array({})},
                                     {"tags", OrgJSON::array({})}, {"preBlank", OrgJSON::int_(0)},
                                     {"children", OrgJSON::array({headline})}, {"postBlank", OrgJSON::int_(0)}});
        const OrgJSON item = node("item", {{"bullet", OrgJSON::string("- ")}, {"counter", OrgJSON()},
                                           {"checkbox", OrgJSON()}, {"tag", OrgJSON()},
                                           {"preBlank", OrgJSON::int_(0)}, {"children", OrgJSON::array({list})},
                                           {"postBlank", OrgJSON::int_(0)}});
        // Each pass adds two levels, an item around the old list and a list around that item.
        list = node("list", {{"children", OrgJSON::array({item})}, {"kind", OrgJSON::string("unordered")},
                             {"postBlank", OrgJSON::int_(0)}});
    }
    EXPECT_EQ(outcome(documentOf({headline})), "!headline: nesting deeper than 512");
    // The document is level 1, lists fall on the even levels and items on the odd ones, so level
    // 513 is an item.
    EXPECT_EQ(outcome(documentOf({list})), "!item: nesting deeper than 512");
}

TEST(OrgRendererHostileTreeTest, OutputStopsAt256MiB) {
    // 100 000 nodes with a million blank lines each would be 100 GB of text.
    const OrgJSON rule = node("horizontal-rule", {{"postBlank", OrgJSON::int_(1000000)}});
    // A rule takes 6 + 1 000 000 bytes, so 268 of them stay under the limit of 268 435 456 and the
    // 269th goes past it.
    EXPECT_EQ(outcome(documentOf(OrgJSON::Array(100000, rule))), "!document: rendered text exceeds 256 MiB");
    // Table cells held aside for the column widths count as well.
    const OrgJSON cell = node("table-cell", {{"children", OrgJSON::array({})}, {"postBlank", OrgJSON::int_(100 << 20)}});
    // Three cells are needed: two come to 209 715 200 bytes and would pass, three to 314 572 800.
    const OrgJSON row = node("table-row", {{"kind", OrgJSON::string("standard")},
                                           {"children", OrgJSON::array({cell, cell, cell})},
                                           {"postBlank", OrgJSON::int_(0)}});
    const OrgJSON table = node("table", {{"children", OrgJSON::array({row})}, {"tblfm", OrgJSON()},
                                         {"postBlank", OrgJSON::int_(0)}});
    EXPECT_EQ(outcome(documentOf({table})), "!document: rendered text exceeds 256 MiB");
    // Right up to the limit is still text.
    const OrgJSON full = node("document", {{"children", OrgJSON::array({})},
                                           {"postBlank", OrgJSON::int_(std::int64_t{256} << 20)}});
    // The limit is inclusive: 268 435 456 line feeds are accepted, and one more would be refused.
    // This really allocates a string of that size.
    EXPECT_EQ(renderOrg(full).size(), OrgRenderer::maxOutputBytes);
}

TEST(OrgRendererHostileTreeTest, ExtremeNumbersAreWrittenWhole) {
    const OrgJSON item = node("item", {{"bullet", OrgJSON::string("1. ")},
                                       {"counter", OrgJSON::int_(INT64_MIN)},
                                       {"checkbox", OrgJSON()}, {"tag", OrgJSON()},
                                       {"preBlank", OrgJSON::int_(0)}, {"children", OrgJSON::array({})},
                                       {"postBlank", OrgJSON::int_(0)}});
    // The smallest 64-bit integer has no positive counterpart in its type, so printing a minus
    // sign and then the negated value would overflow. An item without children and with preBlank 0
    // gets no line end.
    EXPECT_EQ(OrgRenderer::renderItem(item, ""), "1. [@-9223372036854775808]");
}

} // namespace
} // namespace voxlet::org::test
