/*
 * Checks the JSON form of the typed trees in both directions: which keys the writers produce, what
 * the readers accept, and the exact message when they refuse. Trees go from record to OrgJSON to
 * text and back, and are compared at each stage. Small trees are set against JSON literals, which
 * the json helper parses first, while the large sample document serves the full round trip. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "OrgCore/OrgCore.hpp"
#include "OrgSampleTrees.hpp"

using namespace voxlet::org;
using samples::text;

namespace {

// Expected literals are parsed before they are compared, so their line breaks and indentation do
// not count. Key order does not count either: the timestamp cases below list the same keys in
// different orders. Inside this function the parameter hides samples::text.
OrgJSON json(std::string_view text) { return OrgJSON::fromText(text); }

// Pass a JSON object only, since the result of objectValue() is dereferenced without a check. A
// set is returned so that the comparison does not depend on the order in which members are stored.
std::set<std::string> keysOf(const OrgJSON& value) {
    std::set<std::string> keys;
    for (const auto& [key, member] : *value.objectValue()) keys.insert(key);
    return keys;
}

// Every node that a tree holds, wherever it sits (children, captions, list
// items, clock and planning timestamps are read through their JSON).
std::set<std::string> typesIn(const OrgJSON& value) {
    std::set<std::string> types;
    // Holds pointers into the caller's value instead of copies, so that value must outlive the
    // walk and stay unchanged. Depth is bounded by this vector and not by the call stack, and the
    // visiting order has no effect because the result is a set.
    std::vector<const OrgJSON*> stack{&value};
    while (!stack.empty()) {
        const OrgJSON* current = stack.back();
        stack.pop_back();
        // Strings, numbers, booleans and null match neither branch and simply drop off the stack.
        if (const auto* elements = current->arrayValue()) {
            for (const auto& element : *elements) stack.push_back(&element);
        } else if (const auto* members = current->objectValue()) {
            // Repeaters and delays also have a "type" key, but it holds their mark, such as ".+".
            // They are told apart by their "unit" key. Without that test the two in rangeStamp
            // would add two names that are not node kinds, and the count would come out two too
            // high.
            if (const auto* type = current->find("type"); type && type->stringValue() && !current->find("unit")) {
                types.insert(*type->stringValue());
            }
            // All members are followed, not just "children", which is how captions, citation
            // prefixes and timestamps are reached. The loop must bind by reference: with a copy,
            // &member would point at a loop variable that is gone by the time it is popped.
            for (const auto& [key, member] : *members) stack.push_back(&member);
        }
    }
    return types;
}

} // namespace

// Every record, the node, the document and the date and repeater records
// read themselves from and write themselves to the JSON tree form.
#define VOXLET_ORG_IS_AST_NODE(name, Record, string) static_assert(ASTNode<Org##Record>);
// The list macro applies the check once per kind and pastes Org in front of the record name, so
// Bold becomes ASTNode<OrgBold>. A record that lacks what the concept asks for stops the build
// here, before a test runs.
VOXLET_ORG_NODE_KINDS(VOXLET_ORG_IS_AST_NODE)
#undef VOXLET_ORG_IS_AST_NODE
static_assert(ASTNode<OrgNode> && ASTNode<OrgDate> && ASTNode<OrgRep>);

// Takes the sample document through each form in turn, so that the first comparison to fail shows
// which step lost something. The whole document is checked first, then each of its nodes alone.
TEST(OrgTreeJSONTest, EveryKindRoundTripsThroughJSONText) {
    const OrgDocument document = samples::documentWithEveryKind();
    const OrgJSON written = document.toJSON();
    // Guards the sample itself. If it lacked a kind, the comparisons below would still pass while
    // saying nothing about that kind. Repeated kinds count once, as typesIn returns a set.
    EXPECT_EQ(typesIn(written).size(), orgNodeKindCount);

    const std::string textForm = written.toText();
    const OrgJSON reread = OrgJSON::fromText(textForm);
    // Compares the JSON values before any record is read, which separates a fault in the text
    // writer or parser from one in the record readers.
    EXPECT_EQ(reread, written);
    const OrgDocument back = OrgDocument::fromJSON(reread);
    EXPECT_EQ(back, document);
    // Writing the reread tree must give the very same text, not just an equal value. This holds
    // only if key order and number format depend on nothing but the tree.
    EXPECT_EQ(back.toJSON().toText(), textForm);
    // The direct text writer has to agree character for character with the path through OrgJSON.
    EXPECT_EQ(document.toJSONText(), textForm);

    // Each node on its own, through the dispatch and through its record's reader.
    for (const auto& node : document.walk()) {
        // Written once per node and then used for both readers, so the dispatching one and the
        // record's own one are judged on the same input.
        const OrgJSON nodeJSON = node.toJSON();
        EXPECT_EQ(OrgNode::fromJSON(nodeJSON), node) << node.typeName();
        EXPECT_EQ(node.toJSONText(), nodeJSON.toText()) << node.typeName();
        // visit hands over the concrete record, so the lambda body is compiled once for each
        // record type. decay_t strips the const and the reference, leaving a plain type name on
        // which the static fromJSON can be called.
        node.visit([&](const auto& record) {
            using Record = std::decay_t<decltype(record)>;
            EXPECT_EQ(Record::fromJSON(nodeJSON), record) << node.typeName();
            EXPECT_EQ(record.toJSON(), nodeJSON) << node.typeName();
        });
    }
}

TEST(OrgTreeJSONTest, SpansAreNeitherWrittenNorRead) {
    const OrgNode plain = OrgParagraph{.children = {text("p")}};
    // Returns a new node and leaves plain as it was, which is why the two can be compared
    // afterwards.
    const OrgNode spanned = plain.settingSpan(OrgSpan::make(0, 2, std::pair{0, 1}));
    EXPECT_EQ(plain.toJSON(), spanned.toJSON());
    // Names the whole key set, so an added key fails as well as a missing one. The parentheses
    // around the set are needed: the preprocessor would otherwise split the macro's arguments at
    // the commas inside the braces.
    EXPECT_EQ(keysOf(spanned.toJSON()), (std::set<std::string>{"type", "children", "postBlank"}));
    // The input carries a span and an unknown key. Both are passed over without an error, and the
    // result equals a paragraph built with no span.
    const OrgNode read = OrgNode::fromJSON(json(R"({"type":"paragraph","children":[],"postBlank":0,
                                                     "span":{"begin":0,"end":3},"extra":true})"));
    EXPECT_EQ(read.span(), std::nullopt);
    EXPECT_EQ(read, OrgNode(OrgParagraph{}));
}

TEST(OrgTreeJSONTest, WriterKeysFollowTheForm) {
    // The written side is already a JSON value when the table is built; the expected side stays a
    // literal until the loop parses it. The name shows up in the failure message.
    struct Case {
        const char* name;
        OrgJSON written;
        const char* expected;
    };
    // Used twice below, once as a node and once inside a clock, to show that a nested timestamp is
    // written in full with its own type key.
    const OrgTimestamp bare{.kind = OrgTimestampKind::active, .start = OrgDate{2024, 2, 3}};
    // Empty captions and empty strings appear as separate cases with the same expected output,
    // because both write "value":[]. The next test deals with what that means for reading. The
    // diary case uses the delimiter R"j(...)j" because its expression ends in a parenthesis
    // followed by a quote, which would close a plain raw string too early.
    const std::vector<Case> cases{
        {"text", OrgNode(text("abc")).toJSON(), R"({"type":"text","value":"abc"})"},
        {"empty document", OrgDocument{}.toJSON(), R"({"type":"document","children":[],"postBlank":0})"},
        {"bare headline", OrgNode(OrgHeadline{.level = 1, .trueLevel = 1}).toJSON(),
         R"({"type":"headline","level":1,"trueLevel":1,"todo":null,"priority":null,"commented":false,
             "tags":[],"title":[],"preBlank":0,"children":[],"postBlank":0})"},
        {"no affiliated", OrgNode(OrgParagraph{}).toJSON(), R"({"type":"paragraph","children":[],"postBlank":0})"},
        {"empty affiliated", OrgNode(OrgParagraph{.affiliated = OrgAffiliated{}}).toJSON(),
         R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[]})"},
        {"caption and results", OrgNode(OrgParagraph{.affiliated = OrgAffiliated{{
             {"CAPTION", OrgAffiliated::Value::captions({{{text("c")}, std::nullopt}})},
             {"RESULTS", OrgAffiliated::Value::results({"r", std::nullopt})}}}}).toJSON(),
         R"({"type":"paragraph","children":[],"postBlank":0,"affiliated":[
             {"key":"CAPTION","value":[{"long":[{"type":"text","value":"c"}],"short":null}]},
             {"key":"RESULTS","value":{"value":"r","hash":null}}]})"},
        {"empty captions", OrgAffiliated{{{"CAPTION", OrgAffiliated::Value::captions({})}}}.toJSON(),
         R"([{"key":"CAPTION","value":[]}])"},
        {"empty strings", OrgAffiliated{{{"CAPTION", OrgAffiliated::Value::strings({})}}}.toJSON(),
         R"([{"key":"CAPTION","value":[]}])"},
        {"footnote without children", OrgNode(OrgFootnoteReference{.label = "1"}).toJSON(),
         R"({"type":"footnote-reference","label":"1","inline":false,"postBlank":0})"},
        {"footnote with empty children",
         OrgNode(OrgFootnoteReference{.inline_ = true, .children = std::vector<OrgNode>{}}).toJSON(),
         R"({"type":"footnote-reference","label":null,"inline":true,"children":[],"postBlank":0})"},
        {"timestamp", OrgNode(bare).toJSON(),
         R"({"type":"timestamp","kind":"active","rangeType":null,"delay":null,"repeater":null,"end":null,
             "postBlank":0,"start":{"year":2024,"month":2,"day":3,"dayname":null,"hour":null,"minute":null}})"},
        {"diary timestamp", OrgNode(samples::diaryStamp()).toJSON(),
         R"j({"type":"timestamp","kind":"diary","rangeType":null,"start":null,"end":null,"repeater":null,
             "delay":null,"postBlank":0,"diarySexp":"(diary-float t 4 2)"})j"},
        {"repeater", OrgRep{OrgRepType::dotPlus, 2, OrgRepUnit::w}.toJSON(), R"({"type":".+","value":2,"unit":"w"})"},
        {"table.el", OrgNode(OrgTable{.flavour = OrgTable::TableElFlavour{"+-+"}}).toJSON(),
         R"({"type":"table","tblfm":null,"postBlank":0,"value":"+-+"})"},
        {"empty org table", OrgNode(OrgTable{}).toJSON(), R"({"type":"table","tblfm":null,"postBlank":0,"children":[]})"},
        {"clock", OrgNode(OrgClock{}).toJSON(), R"({"type":"clock","value":null,"duration":null,"postBlank":0})"},
        {"clock with timestamp", OrgNode(OrgClock{.value = bare}).toJSON(),
         R"({"type":"clock","duration":null,"postBlank":0,"value":{"type":"timestamp","kind":"active",
             "rangeType":null,"end":null,"repeater":null,"delay":null,"postBlank":0,
             "start":{"year":2024,"month":2,"day":3,"dayname":null,"hour":null,"minute":null}}})"},
        {"bare item", OrgNode(OrgItem{.bullet = "-"}).toJSON(),
         R"({"type":"item","bullet":"-","checkbox":null,"counter":null,"tag":null,"preBlank":0,"children":[],
             "postBlank":0})"},
        {"cookie", OrgNode(OrgStatisticsCookie{.value = "[1/2]", .affiliated = OrgAffiliated{}}).toJSON(),
         R"({"type":"statistics-cookie","value":"[1/2]","postBlank":0,"affiliated":[]})"},
        {"list", OrgNode(OrgList{.kind = OrgListKind::unordered, .children = {OrgItem{.bullet = "+"}}}).toJSON(),
         R"({"type":"list","kind":"unordered","postBlank":0,"children":[{"type":"item","bullet":"+",
             "checkbox":null,"counter":null,"tag":null,"preBlank":0,"children":[],"postBlank":0}]})"},
        {"snippet and block", OrgJSON::array({OrgNode(OrgExportSnippet{.backEnd = "b", .value = "v"}).toJSON(),
                                              OrgNode(OrgExportBlock{.value = "v"}).toJSON()}),
         R"([{"type":"export-snippet","backEnd":"b","value":"v","postBlank":0},
             {"type":"export-block","backend":null,"value":"v","postBlank":0}])"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports all failing cases, each with
    // the JSON that was really written.
    for (const auto& c : cases) EXPECT_EQ(c.written, json(c.expected)) << c.name << ": " << c.written.toText();
}

// The reader picks the case of an affiliated value from its shape. An array of objects is read as
// captions, but an empty array has no element to show this, so it becomes strings even under the
// key CAPTION.
TEST(OrgTreeJSONTest, ReadingGivesBackTheTreeButEmptyCaptionsBecomeEmptyStrings) {
    const OrgNode captions =
        OrgParagraph{.affiliated = OrgAffiliated{{{"CAPTION", OrgAffiliated::Value::captions({})}}}};
    const OrgNode back = OrgNode::fromJSON(captions.toJSON());
    // Expecting the difference makes this loss part of the contract: a change that preserved empty
    // captions would have to update this test.
    EXPECT_NE(back, captions);
    EXPECT_EQ(back.affiliated()->entries[0].value.kind(), OrgAffiliated::Value::Case::strings);
}

TEST(OrgTreeJSONTest, LenientReading) {
    // Optional keys may be missing or null; unknown keys are ignored.
    const OrgNode headline = OrgNode::fromJSON(json(R"({"type":"headline","level":1,"trueLevel":1,
        "commented":false,"tags":[],"title":[],"preBlank":0,"children":[],"postBlank":0,"todo":null,"x":1})"));
    EXPECT_EQ(headline.getIf<OrgHeadline>()->todo, std::nullopt);
    EXPECT_EQ(headline.getIf<OrgHeadline>()->priority, std::nullopt);
    // A text node has no trailing blank count, so the 3 is ignored like any unknown key and the
    // result equals a node made without it.
    const OrgNode textNode = OrgNode::fromJSON(json(R"({"type":"text","value":"t","postBlank":3})"));
    EXPECT_EQ(textNode, text("t"));
    // Read directly through the record, not as a node: the "type" of a repeater is its mark, and
    // "+" maps to OrgRepType::plus.
    const OrgRep rep = OrgRep::fromJSON(json(R"({"type":"+","value":1,"unit":"w"})"));
    EXPECT_EQ(rep, (OrgRep{OrgRepType::plus, 1, OrgRepUnit::w}));
    // A date has no type of its own, so even a nonsense "type" is ignored. The day name, hour and
    // minute are missing and stay empty.
    const OrgDate date = OrgDate::fromJSON(json(R"({"type":"whatever","year":1,"month":2,"day":3})"));
    EXPECT_EQ(date, (OrgDate{1, 2, 3}));
    // Affiliated null is absent; an empty array is present with no entry.
    const auto noAffiliated = OrgNode::fromJSON(json(R"({"type":"comment","value":"","postBlank":0,"affiliated":null})"));
    // affiliated() returns a pointer, and null stands for no record at all. That differs from a
    // record with no entries, which the next case reads from [].
    EXPECT_EQ(noAffiliated.affiliated(), nullptr);
    const auto emptyAffiliated = OrgNode::fromJSON(json(R"({"type":"comment","value":"","postBlank":0,"affiliated":[]})"));
    // ASSERT ends the test on failure, so the next line never dereferences a null pointer.
    ASSERT_NE(emptyAffiliated.affiliated(), nullptr);
    EXPECT_TRUE(emptyAffiliated.affiliated()->entries.empty());
    // Affiliated values take their case from their shape alone.
    const OrgAffiliated shapes = OrgAffiliated::fromJSON(json(R"([{"key":"CAPTION","value":"text"},
        {"key":"X","value":[]},{"key":"Y","value":{"value":"v"}}])"));
    // The key is CAPTION, yet a bare string is read as text, which shows that the key plays no
    // part in the choice. In the same way an object with "value" becomes results, and its missing
    // hash is empty.
    EXPECT_EQ(*shapes.entries[0].value.stringValue(), "text");
    EXPECT_TRUE(shapes.entries[1].value.stringsValue()->empty());
    EXPECT_EQ(shapes.entries[2].value.resultsValue()->hash, std::nullopt);
    // An optional node list given as an empty array is an empty list, not absent.
    const auto link = OrgNode::fromJSON(json(R"({"type":"link","linkType":"angle","pathType":"https","path":"p",
                                                 "description":[],"postBlank":0})"));
    // Must be checked before the list is used, since reading through an empty optional is
    // undefined behaviour.
    ASSERT_TRUE(link.getIf<OrgLink>()->description.has_value());
    EXPECT_TRUE(link.getIf<OrgLink>()->description->empty());
}

// Each case is read through OrgNode::fromJSON and must fail with exactly the given message, so
// rewording a message in the readers means changing it here too. The part before the colon says
// where the fault is, such as "code.value" for a field of a code node or "node" when no kind is
// known yet.
TEST(OrgTreeJSONTest, MalformedTreesAreRefusedWithTheirMessages) {
    // The json member does not clash with the json function: c.json names the input text, and
    // json(c.json) parses it.
    struct Case {
        const char* json;
        const char* message;
    };
    // Some rules show only through pairs of cases. A table counts "children" and "value" by
    // presence, so a null "children" next to a "value" still means both. An integer field refuses
    // 2.0 though it is whole. An affiliated array with an object in it is read as captions, so
    // ["s",{"long":[]}] fails on "s". Counts stop at 4294967295, the largest unsigned 32-bit
    // number, so 4294967296 is the first value refused above the range, while -1 is refused below
    // it.
    const std::vector<Case> cases{
        {R"("node")", R"(node: expected an object, got string("node"))"},
        {R"({"value":"x"})", R"(node: missing a type key: object(["value": string("x")]))"},
        {R"({"type":3})", R"(node: missing a type key: object(["type": int(3)]))"},
        {R"({"type":"strike-through"})",
         "node: unknown org-element type \"strike-through\". The typed layer is generated from "
         "schema/org-node.schema.json; regenerate it if the schema gained a type."},
        {R"({"type":"code","postBlank":0})", R"(code: missing required field "value")"},
        {R"({"type":"code","value":null,"postBlank":0})", R"(code.value: expected a string, got null)"},
        {R"({"type":"code","value":"v","postBlank":2.0})", R"(code.postBlank: expected an integer, got double(2.0))"},
        {R"({"type":"code","value":"v","postBlank":"2"})", R"(code.postBlank: expected an integer, got string("2"))"},
        {R"({"type":"entity","name":"a","useBrackets":1,"postBlank":0})",
         R"(entity.useBrackets: expected a boolean, got int(1))"},
        {R"({"type":"headline","level":1,"trueLevel":1,"todo":null,"priority":null,"commented":false,
             "tags":["a",1],"title":[],"preBlank":0,"children":[],"postBlank":0})",
         R"(headline.tags: expected an array of strings, got array([string("a"), int(1)]))"},
        {R"({"type":"headline","level":1,"trueLevel":1,"todo":null,"priority":null,"commented":false,
             "tags":"a","title":[],"preBlank":0,"children":[],"postBlank":0})",
         R"(headline.tags: expected an array, got string("a"))"},
        {R"({"type":"bold","children":{},"postBlank":0})", R"(bold.children: expected an array of nodes, got object([:]))"},
        {R"({"type":"bold","children":["x"],"postBlank":0})", R"(node: expected an object, got string("x"))"},
        {R"({"type":"list","kind":"ordered","children":[{"type":"paragraph"}],"postBlank":0})",
         R"(expected type "item", got "paragraph")"},
        {R"({"type":"list","kind":"ordered","children":[{"bullet":"-"}],"postBlank":0})",
         R"(expected a node with type "item", found no type key)"},
        {R"({"type":"list","kind":"ordered","children":null,"postBlank":0})", R"(list.children: expected an array, got null)"},
        {R"({"type":"list","kind":"sorted","children":[],"postBlank":0})",
         R"(list.kind: expected one of OrgListKind, got string("sorted"))"},
        {R"({"type":"item","bullet":"-","checkbox":"yes","counter":null,"tag":null,"preBlank":0,"children":[],"postBlank":0})",
         R"(item.checkbox: expected one of OrgCheckbox, got string("yes"))"},
        {R"({"type":"table","tblfm":null,"postBlank":0,"children":null})", R"(table.children: expected an array, got null)"},
        {R"({"type":"table","tblfm":null,"postBlank":0,"value":null})", R"(table.value: expected a string, got null)"},
        {R"({"type":"table","tblfm":null,"postBlank":0,"children":null,"value":"x"})",
         "table: carries both children and value; the schema's oneOf permits exactly one"},
        {R"({"type":"table","tblfm":null,"postBlank":0})", "table: has neither children nor value"},
        {R"({"type":"table","tblfm":[1],"postBlank":0,"value":"x"})",
         R"(table.tblfm: expected an array of strings, got array([int(1)]))"},
        {R"({"type":"timestamp","kind":"active","rangeType":null,"start":{},"end":null,"repeater":null,
             "delay":null,"postBlank":0})", R"(date: missing required field "year")"},
        {R"({"type":"timestamp","kind":"activeRange","postBlank":0})",
         R"(timestamp.kind: expected one of OrgTimestampKind, got string("activeRange"))"},
        {R"({"type":"timestamp","kind":"active","rangeType":"range","postBlank":0})",
         R"(timestamp.rangeType: expected one of OrgRangeType, got string("range"))"},
        {R"({"type":"timestamp","kind":"active","repeater":{"type":"*","value":1,"unit":"w"},"postBlank":0})",
         R"(rep.type: expected one of OrgRepType, got string("*"))"},
        {R"({"type":"timestamp","kind":"active","repeater":{"type":"+","value":1,"unit":"x"},"postBlank":0})",
         R"(rep.unit: expected one of OrgRepUnit, got string("x"))"},
        {R"({"type":"timestamp","kind":"active","start":[],"postBlank":0})", R"(date: expected an object, got array([]))"},
        {R"({"type":"planning","scheduled":{"type":"clock","value":null,"duration":null,"postBlank":0},
             "deadline":null,"closed":null,"postBlank":0})", R"(expected type "timestamp", got "clock")"},
        {R"({"type":"link","linkType":"bare","pathType":"p","path":"p","description":null,"postBlank":0})",
         R"(link.linkType: expected one of OrgLinkType, got string("bare"))"},
        {R"({"type":"table-row","kind":"header","children":[],"postBlank":0})",
         R"(table-row.kind: expected one of OrgTableRowKind, got string("header"))"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":{}})", R"(affiliated: expected an array, got object([:]))"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":["x"]})",
         R"(affiliated entry: expected an object, got string("x"))"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"value":"x"}]})",
         R"(affiliated entry: missing required field "key")"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"key":1,"value":"x"}]})",
         R"(affiliated entry.key: expected a string, got int(1))"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"key":"K"}]})",
         R"(affiliated entry: missing required field "value")"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"key":"K","value":null}]})",
         R"(affiliated K: unrecognized value shape null)"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"key":"K","value":7}]})",
         R"(affiliated K: unrecognized value shape int(7))"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"key":"CAPTION","value":["s",{"long":[]}]}]})",
         R"(affiliated CAPTION: expected an object, got string("s"))"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"key":"CAPTION","value":[{"short":null},1]}]})",
         R"(affiliated CAPTION: missing required field "long")"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"key":"RESULTS","value":{"hash":"h"}}]})",
         R"(affiliated RESULTS: missing required field "value")"},
        {R"({"type":"comment","value":"","postBlank":0,"affiliated":[{"key":"RESULTS","value":{"value":"v","hash":1}}]})",
         R"(affiliated RESULTS.hash: expected a string, got int(1))"},
        // The first fault in reading order wins.
        {R"({"type":"code","value":1,"postBlank":"x"})", R"(code.value: expected a string, got int(1))"},
        // Counts from outside are refused when negative or beyond 32 bits.
        {R"({"type":"code","value":"v","postBlank":-1})", R"(code.postBlank: expected a count from 0 to 4294967295, got int(-1))"},
        {R"({"type":"line-break","postBlank":9223372036854775807})",
         R"(line-break.postBlank: expected a count from 0 to 4294967295, got int(9223372036854775807))"},
        {R"({"type":"footnote-definition","label":"l","preBlank":4294967296,"children":[],"postBlank":0})",
         R"(footnote-definition.preBlank: expected a count from 0 to 4294967295, got int(4294967296))"},
        {R"({"type":"headline","level":-2,"trueLevel":1,"todo":null,"priority":null,"commented":false,
             "tags":[],"title":[],"preBlank":0,"children":[],"postBlank":0})",
         R"(headline.level: expected a count from 0 to 4294967295, got int(-2))"},
    };
    for (const auto& c : cases) {
        try {
            (void)OrgNode::fromJSON(json(c.json));
            // Reached only if the read did not throw. ADD_FAILURE records the failure and carries
            // on, whereas FAIL would return and skip the remaining cases.
            ADD_FAILURE() << "read without error: " << c.json;
        } catch (const OrgError& error) {
            // The kind is checked along with the message, because callers can branch on it without
            // parsing text.
            EXPECT_EQ(error.kind(), OrgError::Case::malformedTree) << c.json;
            EXPECT_EQ(error.message(), c.message) << c.json;
        }
    }
}

// OrgNode::fromJSON chooses a reader by the type key, but a record's own reader can be called on
// anything. It therefore has to compare the type itself, or a section would be read as a document,
// as both have the same keys.
TEST(OrgTreeJSONTest, RecordReadersCheckTheirOwnKind) {
    try {
        (void)OrgDocument::fromJSON(json(R"({"type":"section","children":[],"postBlank":0})"));
        // Reached when nothing was thrown. FAIL returns from the test, so the checks after it are
        // skipped.
        FAIL();
    } catch (const OrgError& error) {
        EXPECT_EQ(error.message(), R"(expected type "document", got "section")");
    }
    try {
        (void)OrgHeadline::fromJSON(json("[]"));
        FAIL();
    } catch (const OrgError& error) {
        // The prefix is "headline" and not "node", because the record's own reader was called and
        // already knows its kind.
        EXPECT_EQ(error.message(), "headline: expected an object, got array([])");
    }
    // A document met inside a node list reads like any other kind.
    const OrgDocument outer =
        OrgDocument::fromJSON(json(R"({"type":"document","postBlank":0,"children":[
            {"type":"document","children":[],"postBlank":1}]})"));
    // at(0) throws if the list came back empty, so the test fails cleanly instead of reading past
    // the end. The inner postBlank of 1 differs from the outer 0, which shows that the two
    // documents were not confused.
    EXPECT_EQ(outer.children.at(0), OrgNode(OrgDocument{.postBlank = 1}));
}

// Messages quote the offending value, so without a limit their length would grow with the input.
// The object here has no type key and holds a string of 5000 characters, which must not end up in
// the message in full.
TEST(OrgTreeJSONTest, AHugeOffendingValueIsCutInTheMessage) {
    const std::string big(5000, 'x');
    try {
        (void)OrgNode::fromJSON(OrgJSON::object({{"value", OrgJSON::string(big)}}));
        FAIL();
    } catch (const OrgError& error) {
        // With the whole value the message would be longer than 5000 characters. The bound leaves
        // some room above 1000 so that the test does not fix the exact cut.
        EXPECT_LT(error.message().size(), 1100u);
        // rfind with position 0 can match only at the very start, so a result of 0 means the
        // message begins with this text. The beginning of the value must survive the cut, and the
        // next check wants "..." as the last three characters.
        EXPECT_EQ(error.message().rfind("node: missing a type key: object([\"value\": string(\"xxx", 0), 0u);
        EXPECT_EQ(error.message().substr(error.message().size() - 3), "...");
    }
}
