#include "OrgRendererFuzzTarget.hpp"

#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/detail/OrgParser.hpp"
#include "OrgCore/Renderer/OrgRenderer.hpp"

#include "Base/UTF8.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet::org::fuzz {

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "org renderer fuzz: %s\n", what.c_str());
    std::abort();
}

// The refusals a parsed tree may meet: the kinds not written inside items
// yet; a planning line with no timestamp (which the parser keeps as a
// planning node with three nulls, "SCHEDULED: soon"); and a table of rule
// rows only ("|---|"), whose rules have no width to take.
bool isRefusalOfAParsedTree(const OrgError& error) {
    return error.kind() == OrgError::Case::malformedTree &&
           (error.message().find("not renderable") != std::string::npos ||
            error.message() == "planning: all three keywords null" ||
            error.message() == "table: a rule row in a table with no standard row has no width to compute");
}

// The indentation of every line that opens an item, in text order.
std::vector<std::size_t> bulletIndents(std::string_view text) {
    const ScalarText scalars(text);
    std::vector<std::size_t> indents;
    for (const OrgParser::Line& line : OrgParser::splitLines(&scalars)) {
        if (const auto bullet = OrgParser::bulletMatch(line)) indents.push_back(bullet->indent);
    }
    return indents;
}

// The differences a renderer's rule makes unavoidable (see exceptions() in
// the header), each with the name a ruleDifference gives it.
enum class Rule { planningBlanks, clockBlanks, bulletBlanks, titleBlanks, celllessRows, formulaKeywords };
constexpr std::pair<Rule, std::string_view> ruleNames[] = {
    {Rule::planningBlanks, "planning blanks"}, {Rule::clockBlanks, "clock blanks"},
    {Rule::bulletBlanks, "bullet blanks"},     {Rule::titleBlanks, "title blanks"},
    {Rule::celllessRows, "cell-less rows"},    {Rule::formulaKeywords, "formula keywords"},
};

using Rules = unsigned;
constexpr Rules bit(Rule rule) { return 1u << static_cast<unsigned>(rule); }
constexpr Rules allRules = (1u << std::size(ruleNames)) - 1;
bool has(Rules rules, Rule rule) { return (rules & bit(rule)) != 0; }

const std::string* stringMember(const OrgJSON& node, std::string_view key) {
    const OrgJSON* member = node.find(key);
    return member != nullptr ? member->stringValue() : nullptr;
}
std::int64_t intMember(const OrgJSON& node, std::string_view key) {
    const OrgJSON* member = node.find(key);
    return member != nullptr ? member->intValue().value_or(0) : 0;
}
bool isEmptyArray(const OrgJSON* value) { return value != nullptr && value->arrayValue() && value->arrayValue()->empty(); }

OrgJSON withMember(const OrgJSON& node, const std::string& key, OrgJSON value) {
    OrgJSONObject members = *node.objectValue();
    members.insert_or_assign(key, std::move(value));
    return OrgJSON::object(std::move(members));
}

// A keyword "TBLFM" whose line was no formula line ("#+TBLFM:" without a
// blank after the colon) is written as "#+TBLFM: value", which directly below
// a table reads back as one of its formula lines: each such keyword is folded
// into the table before it, last line first, with the keyword's blank lines.
OrgJSON::Array withFormulaKeywordsFolded(OrgJSON::Array elements) {
    OrgJSON::Array folded;
    for (OrgJSON& element : elements) {
        const std::string* key = stringMember(element, "key");
        const std::string* value = stringMember(element, "value");
        const bool formula = key != nullptr && value != nullptr && *key == "TBLFM" &&
                             stringMember(element, "type") != nullptr && *stringMember(element, "type") == "keyword";
        const bool belowTable = !folded.empty() && stringMember(folded.back(), "type") != nullptr &&
                                *stringMember(folded.back(), "type") == "table" &&
                                intMember(folded.back(), "postBlank") == 0;
        if (!formula || !belowTable) {
            folded.push_back(std::move(element));
            continue;
        }
        OrgJSON::Array formulas{OrgJSON::string(*value)};
        if (const OrgJSON* tblfm = folded.back().find("tblfm"); tblfm != nullptr && tblfm->arrayValue()) {
            for (const OrgJSON& line : *tblfm->arrayValue()) formulas.push_back(line);
        }
        OrgJSON table = withMember(folded.back(), "tblfm", OrgJSON::array(std::move(formulas)));
        folded.back() = withMember(table, "postBlank", OrgJSON::int_(intMember(element, "postBlank")));
    }
    return folded;
}

// The tree with what the rules drop counted as absent. Trees of the parser
// nest only as deep as their text, which the fuzzer keeps short.
OrgJSON normalised(const OrgJSON& value, Rules rules, bool inPlanning = false) {
    if (const OrgJSON::Array* elements = value.arrayValue()) {
        OrgJSON::Array copy;
        copy.reserve(elements->size());
        for (const OrgJSON& element : *elements) copy.push_back(normalised(element, rules));
        if (has(rules, Rule::formulaKeywords)) copy = withFormulaKeywordsFolded(std::move(copy));
        return OrgJSON::array(std::move(copy));
    }
    const OrgJSON::Object* members = value.objectValue();
    if (members == nullptr) return value;
    const std::string* type = stringMember(value, "type");
    const std::string kind = type != nullptr ? *type : std::string();
    bool trimsBullet = false;
    if (has(rules, Rule::bulletBlanks) && kind == "item") {
        trimsBullet = isEmptyArray(value.find("children")) || intMember(value, "preBlank") > 0;
    }
    // A headline line that ends in its TODO keyword, priority cookie or
    // COMMENT is written with a blank after it, and a headline line ending
    // in a blank has a title of one empty text.
    bool emptyTitle = false;
    if (has(rules, Rule::titleBlanks) && kind == "headline" && isEmptyArray(value.find("tags"))) {
        const OrgJSON* todo = value.find("todo");
        const OrgJSON* priority = value.find("priority");
        const OrgJSON* commented = value.find("commented");
        emptyTitle = (todo != nullptr && !todo->isNull()) || (priority != nullptr && !priority->isNull()) ||
                     (commented != nullptr && commented->boolValue().value_or(false));
    }
    // A standard row of no cells is written "|  |", which reads back as one
    // empty cell.
    const bool rowCells = has(rules, Rule::celllessRows) && kind == "table-row";
    std::vector<OrgJSONObject::value_type> copy;
    for (const auto& [key, member] : *members) {
        if (inPlanning && key == "postBlank") {
            copy.emplace_back(key, OrgJSON::int_(0));
        } else if (trimsBullet && key == "bullet" && member.stringValue()) {
            std::string bullet = *member.stringValue();
            while (!bullet.empty() && bullet.back() == ' ') bullet.pop_back();
            copy.emplace_back(key, OrgJSON::string(std::move(bullet)));
        } else if (emptyTitle && key == "title" && member.arrayValue() && member.arrayValue()->size() == 1 &&
                   member == OrgJSON::array({OrgJSON::object(OrgJSONObject{{"type", OrgJSON::string("text")},
                                                                           {"value", OrgJSON::string("")}})})) {
            copy.emplace_back(key, OrgJSON::array({}));
        } else if (rowCells && key == "children" && member.arrayValue() && member.arrayValue()->size() == 1 &&
                   isEmptyArray(member.arrayValue()->front().find("children")) &&
                   intMember(member.arrayValue()->front(), "postBlank") == 0) {
            copy.emplace_back(key, OrgJSON::array({}));
        } else {
            // The blanks after the timestamps of a planning line, or after
            // the timestamp of a clock line, are not written.
            const bool blanksDropped = (has(rules, Rule::planningBlanks) && kind == "planning") ||
                                       (has(rules, Rule::clockBlanks) && kind == "clock" && key == "value");
            copy.emplace_back(key, normalised(member, rules, blanksDropped));
        }
    }
    return OrgJSON::object(OrgJSONObject(std::move(copy)));
}

// The rules a difference between two trees needs, named in order; empty when
// the rules do not account for it.
std::string rulesAccountingFor(const OrgJSON& first, const OrgJSON& second) {
    if (!(normalised(first, allRules) == normalised(second, allRules))) return {};
    std::string names;
    for (const auto& [rule, name] : ruleNames) {
        const Rules others = allRules & ~bit(rule);
        if (normalised(first, others) == normalised(second, others)) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names.empty() ? std::string("several rules at once") : names;
}

RoundTrip fault(std::string detail) { return RoundTrip{RoundTrip::Outcome::fault, std::move(detail)}; }

} // namespace

RoundTrip roundTrip(std::string_view orgText) {
    std::optional<OrgDocument> first;
    try {
        first = parseOrgDocument(orgText);
    } catch (const OrgError& error) {
        return RoundTrip{RoundTrip::Outcome::parseRefused, error.message()};
    }
    const OrgJSON tree = first->toJSON();
    std::string rendered;
    try {
        rendered = renderOrg(tree);
    } catch (const OrgError& error) {
        if (isRefusalOfAParsedTree(error)) return RoundTrip{RoundTrip::Outcome::renderRefused, error.message()};
        return fault("the render failed: " + error.message());
    }
    OrgJSON again;
    try {
        again = parseOrgDocument(rendered).toJSON();
    } catch (const OrgError& error) {
        return fault("the rendered text does not parse: " + error.message() + "\n--- rendered:\n" + rendered);
    }
    if (!(again == tree)) {
        if (bulletIndents(orgText) != bulletIndents(rendered)) {
            return RoundTrip{RoundTrip::Outcome::ruleDifference, "item indentation"};
        }
        if (std::string rules = rulesAccountingFor(tree, again); !rules.empty()) {
            return RoundTrip{RoundTrip::Outcome::ruleDifference, std::move(rules)};
        }
        return fault("the rendered text parses as another tree\n--- rendered:\n" + rendered + "\n--- first tree:\n" +
                     tree.toText() + "\n--- second tree:\n" + again.toText());
    }
    try {
        if (renderOrg(again) != rendered) return fault("a second render differs\n--- rendered:\n" + rendered);
    } catch (const OrgError& error) {
        return fault("the second render failed: " + error.message());
    }
    return RoundTrip{};
}

void renderOne(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // As a JSON tree: the reader and the renderer refuse only with
    // malformedTree, and a tree that renders renders the same twice.
    try {
        const OrgJSON json = OrgJSON::fromText(text);
        try {
            const std::string once = renderOrg(json);
            if (renderOrg(json) != once) fail("two renders of one tree differ");
        } catch (const OrgError& error) {
            if (error.kind() != OrgError::Case::malformedTree) fail("a render refusal that is not malformedTree");
            if (error.message().empty()) fail("a render refusal without a message");
        }
    } catch (const OrgError& error) {
        if (error.kind() != OrgError::Case::malformedTree) fail("a JSON refusal that is not malformedTree");
    }
    // As Org text: the round trip holds whenever both parses succeed and the
    // render does not refuse.
    const RoundTrip result = roundTrip(text);
    if (result.outcome == RoundTrip::Outcome::fault) fail(result.detail);
}

} // namespace voxlet::org::fuzz
