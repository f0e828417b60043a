#include "OrgRendererFuzzTarget.hpp"

#include "OrgCore/OrgCore.hpp"
#include "OrgCore/Parser/detail/OrgParser.hpp"
#include "OrgCore/Renderer/OrgRenderer.hpp"

#include "Base/UTF8.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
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
    const std::u32string scalars = decodeUTF8(text);
    std::vector<std::size_t> indents;
    for (const OrgParser::Line& line : OrgParser::splitLines(&scalars)) {
        if (const auto bullet = OrgParser::bulletMatch(line)) indents.push_back(bullet->indent);
    }
    return indents;
}

enum class Rule { planningBlanks, bulletBlanks };

// The tree with what a rule drops counted as absent: the blanks after
// planning timestamps, or the blanks after a bullet that the renderer trims.
// Trees of the parser nest only as deep as their text, which the fuzzer
// keeps short.
OrgJSON normalised(const OrgJSON& value, Rule rule, bool inPlanning = false) {
    if (const OrgJSON::Array* elements = value.arrayValue()) {
        OrgJSON::Array copy;
        copy.reserve(elements->size());
        for (const OrgJSON& element : *elements) copy.push_back(normalised(element, rule));
        return OrgJSON::array(std::move(copy));
    }
    const OrgJSON::Object* members = value.objectValue();
    if (members == nullptr) return value;
    const OrgJSON* type = value.find("type");
    const std::string kind = type != nullptr && type->stringValue() ? *type->stringValue() : std::string();
    bool trimsBullet = false;
    if (rule == Rule::bulletBlanks && kind == "item") {
        const OrgJSON* children = value.find("children");
        const OrgJSON* preBlank = value.find("preBlank");
        trimsBullet = (children && children->arrayValue() && children->arrayValue()->empty()) ||
                      (preBlank && preBlank->intValue().value_or(0) > 0);
    }
    std::vector<OrgJSONObject::value_type> copy;
    for (const auto& [key, member] : *members) {
        if (rule == Rule::planningBlanks && inPlanning && key == "postBlank") {
            copy.emplace_back(key, OrgJSON::int_(0));
        } else if (trimsBullet && key == "bullet" && member.stringValue()) {
            std::string bullet = *member.stringValue();
            while (!bullet.empty() && bullet.back() == ' ') bullet.pop_back();
            copy.emplace_back(key, OrgJSON::string(std::move(bullet)));
        } else {
            copy.emplace_back(key, normalised(member, rule, rule == Rule::planningBlanks && kind == "planning"));
        }
    }
    return OrgJSON::object(OrgJSONObject(std::move(copy)));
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
        if (normalised(again, Rule::planningBlanks) == normalised(tree, Rule::planningBlanks)) {
            return RoundTrip{RoundTrip::Outcome::ruleDifference, "planning blanks"};
        }
        if (normalised(again, Rule::bulletBlanks) == normalised(tree, Rule::bulletBlanks)) {
            return RoundTrip{RoundTrip::Outcome::ruleDifference, "bullet blanks"};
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
