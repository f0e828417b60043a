/*
 * Reads typed fields out of JSON objects while a tree is being decoded. Required readers go
 * through require, which throws when the key is absent; the optional ones go through
 * optionalValue, which treats absent and null alike. Both then check the value's type and report a
 * mismatch through wrongForm. Array readers share two helpers, and node arrays hand each element
 * to OrgNode::fromJSON.
 */
#include "OrgCore/Tree/detail/ASTDecode.hpp"

#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/detail/OrgJSONText.hpp"

namespace voxlet::org {

namespace {

// Messages quote values from outside; a huge value is cut, not copied whole.
constexpr std::size_t shownLimit = 1000;

// Takes views, so a temporary string passed in, such as the result of shown(), only has to last
// until the end of the calling expression, which it does.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out.append(part);
    return out;
}

} // namespace

std::string ASTDecode::shown(const OrgJSON& value) { return detail::debugText(value, shownLimit); }

// Builds messages such as "item.counter: expected an integer, got ..." with the value at the end.
// Many readers finish with this call and no return statement after it, so it must always throw.
void ASTDecode::wrongForm(std::string_view context, std::string_view key, std::string_view expected,
                          const OrgJSON& value) {
    throw OrgError::malformedTree(joined({context, ".", key, ": expected ", expected, ", got ", shown(value)}));
}

// Absent and null both give nullptr, so the optional readers cannot tell them apart. Where the
// difference matters, use require.
const OrgJSON* ASTDecode::optionalValue(const Map& map, std::string_view key) noexcept {
    auto it = map.find(key);
    if (it == map.end() || it->second.isNull()) return nullptr;
    return &it->second;
}

const ASTDecode::Map& ASTDecode::object(const OrgJSON& value, std::string_view context) {
    if (const auto* map = value.objectValue()) return *map;
    throw OrgError::malformedTree(joined({context, ": expected an object, got ", shown(value)}));
}

void ASTDecode::expectType(const Map& map, std::string_view kind) {
    auto it = map.find("type");
    // A type that is not a string is treated like an absent one, so the comparison below always
    // has a string to work with.
    const std::string* found = it == map.end() ? nullptr : it->second.stringValue();
    if (found == nullptr) {
        throw OrgError::malformedTree(joined({"expected a node with type \"", kind, "\", found no type key"}));
    }
    if (*found != kind) {
        throw OrgError::malformedTree(joined({"expected type \"", kind, "\", got \"", *found, "\""}));
    }
}

// Checks presence only. A key holding null passes here and is left to the caller's type check.
const OrgJSON& ASTDecode::require(const Map& map, std::string_view key, std::string_view context) {
    auto it = map.find(key);
    if (it == map.end()) throw OrgError::malformedTree(joined({context, ": missing required field \"", key, "\""}));
    return it->second;
}

std::string ASTDecode::string(const Map& map, std::string_view key, std::string_view context) {
    const OrgJSON& value = require(map, key, context);
    if (const auto* text = value.stringValue()) return *text;
    wrongForm(context, key, "a string", value);
}

std::optional<std::string> ASTDecode::stringOpt(const Map& map, std::string_view key, std::string_view context) {
    const OrgJSON* value = optionalValue(map, key);
    if (value == nullptr) return std::nullopt;
    if (const auto* text = value->stringValue()) return *text;
    wrongForm(context, key, "a string", *value);
}

std::int64_t ASTDecode::int_(const Map& map, std::string_view key, std::string_view context) {
    const OrgJSON& value = require(map, key, context);
    if (auto number = value.intValue()) return *number;
    wrongForm(context, key, "an integer", value);
}

std::optional<std::int64_t> ASTDecode::intOpt(const Map& map, std::string_view key, std::string_view context) {
    const OrgJSON* value = optionalValue(map, key);
    if (value == nullptr) return std::nullopt;
    if (auto number = value->intValue()) return *number;
    wrongForm(context, key, "an integer", *value);
}

std::int64_t ASTDecode::count(const Map& map, std::string_view key, std::string_view context) {
    const std::int64_t number = int_(map, key, context);
    // The type was checked by int_, so only the range is left: -1 and maxCount + 1 fail, 0 and
    // maxCount pass. The number is wrapped as JSON again so that wrongForm can show it.
    if (number < 0 || number > maxCount) {
        wrongForm(context, key, "a count from 0 to " + std::to_string(maxCount), OrgJSON::int_(number));
    }
    return number;
}

bool ASTDecode::bool_(const Map& map, std::string_view key, std::string_view context) {
    const OrgJSON& value = require(map, key, context);
    if (auto flag = value.boolValue()) return *flag;
    wrongForm(context, key, "a boolean", value);
}

namespace {

// Serves both the required and the optional reader. Order and duplicates are kept, an empty array
// gives an empty vector, and a single element that is not a string rejects the whole array.
std::vector<std::string> stringsOf(const OrgJSON& value, std::string_view key, std::string_view context) {
    const auto* elements = value.arrayValue();
    if (elements == nullptr) ASTDecode::wrongForm(context, key, "an array", value);
    std::vector<std::string> strings;
    strings.reserve(elements->size());
    for (const auto& element : *elements) {
        const auto* text = element.stringValue();
        // The message shows the whole array.
        if (text == nullptr) ASTDecode::wrongForm(context, key, "an array of strings", value);
        strings.push_back(*text);
    }
    return strings;
}

std::vector<OrgNode> nodesOf(const OrgJSON& value, std::string_view key, std::string_view context) {
    const auto* elements = value.arrayValue();
    if (elements == nullptr) ASTDecode::wrongForm(context, key, "an array of nodes", value);
    std::vector<OrgNode> nodes;
    nodes.reserve(elements->size());
    // Elements are decoded in order, and the first one that throws ends the decode. The key and
    // context are not passed on, so an error from inside an element does not carry them.
    for (const auto& element : *elements) nodes.push_back(OrgNode::fromJSON(element));
    return nodes;
}

} // namespace

std::vector<std::string> ASTDecode::stringArray(const Map& map, std::string_view key, std::string_view context) {
    return stringsOf(require(map, key, context), key, context);
}

std::optional<std::vector<std::string>> ASTDecode::stringArrayOpt(const Map& map, std::string_view key,
                                                                  std::string_view context) {
    const OrgJSON* value = optionalValue(map, key);
    if (value == nullptr) return std::nullopt;
    return stringsOf(*value, key, context);
}

std::vector<OrgNode> ASTDecode::nodeArray(const Map& map, std::string_view key, std::string_view context) {
    return nodesOf(require(map, key, context), key, context);
}

// An absent or null member gives nullopt, while an empty array gives an empty vector, so the two
// stay distinct.
std::optional<std::vector<OrgNode>> ASTDecode::nodeArrayOpt(const Map& map, std::string_view key,
                                                            std::string_view context) {
    const OrgJSON* value = optionalValue(map, key);
    if (value == nullptr) return std::nullopt;
    return nodesOf(*value, key, context);
}

// Checks only that the value is an array; its elements are left undecoded for the caller to check.
// The result refers into the map, so the map must outlive its use.
const OrgJSON::Array& ASTDecode::nestedListElements(const Map& map, std::string_view key, std::string_view context) {
    const OrgJSON& value = require(map, key, context);
    const auto* elements = value.arrayValue();
    if (elements == nullptr) wrongForm(context, key, "an array", value);
    return *elements;
}

// The context parameter is unnamed because fromJSON takes only the value. Nullopt means there was
// no affiliated member, which is different from one with no entries.
std::optional<OrgAffiliated> ASTDecode::affiliatedOpt(const Map& map, std::string_view key, std::string_view) {
    const OrgJSON* value = optionalValue(map, key);
    if (value == nullptr) return std::nullopt;
    return OrgAffiliated::fromJSON(*value);
}

} // namespace voxlet::org
