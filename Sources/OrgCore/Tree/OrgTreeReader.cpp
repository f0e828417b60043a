// The reader of the JSON tree form: builds the typed tree back from an
// OrgJSON value. Strict about forms, lenient about everything else: keys it
// does not need are ignored, and a read node never has a span. The first
// fault ends the reading with OrgError::malformedTree.

#include <string>
#include <string_view>
#include <vector>

#include "OrgCore/Tree/OrgDocument.hpp"

#include "OrgCore/Tree/detail/ASTDecode.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/detail/OrgFields.hpp"
#include "OrgCore/Tree/detail/OrgTreeReading.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org {

namespace {

using detail::NestingGuard;
using detail::readField;

// Assigns the members in the order of the record's field list. An error from readField passes
// straight through, and the half-filled record, a local of the caller, is dropped with it.
template <class Record>
void readFields(Record& record, const ASTDecode::Map& map, std::string_view context) {
    detail::forEachField<Record>(
        [&](const auto& field) { record.*(field.member) = readField(map, field, context); });
}

template <OrgNodeRecord Record>
Record readNodeRecord(const OrgJSON& json) {
    constexpr std::string_view context = OrgRecordKind<Record>::kindString;
    // Taken before the input is looked at and held until return, so the guards of all enclosing
    // records are alive while a child is read.
    NestingGuard guard(context);
    // The records of a read tree share one arena, as a parse's do.
    const detail::OrgArena::OuterScope arena;
    const auto& map = ASTDecode::object(json, context);
    // OrgNode::fromJSON has already matched the type when it leads here, but a record's own
    // fromJSON comes directly, so the kind is checked in this place for both.
    ASTDecode::expectType(map, context);
    Record record{};
    readFields(record, map, context);
    return record;
}

} // namespace

#define VOXLET_ORG_RECORD_READER(name, Record, string) \
    Org##Record Org##Record::fromJSON(const OrgJSON& json) { return readNodeRecord<Org##Record>(json); }
VOXLET_ORG_NODE_KINDS(VOXLET_ORG_RECORD_READER)
#undef VOXLET_ORG_RECORD_READER

namespace {

// Wraps the record so that the readers of all kinds have the one signature the table needs.
template <OrgNodeRecord Record>
OrgNode readNode(const OrgJSON& json) {
    return OrgNode(readNodeRecord<Record>(json));
}

// One reader per kind, in kind order. A table rather than a switch keeps the
// dispatch frame small: it is on the stack once per level of the tree.
using NodeReader = OrgNode (*)(const OrgJSON&);
constexpr NodeReader nodeReaders[] = {
#define VOXLET_ORG_NODE_READER(name, Record, string) &readNode<Org##Record>,
    VOXLET_ORG_NODE_KINDS(VOXLET_ORG_NODE_READER)
#undef VOXLET_ORG_NODE_READER
};

} // namespace

// Finds the kind first, then hands the whole object to that kind's reader, which reads it from the
// start. The type is looked up by key, so its place among the members does not matter.
OrgNode OrgNode::fromJSON(const OrgJSON& json) {
    const auto& map = ASTDecode::object(json, "node");
    auto it = map.find("type");
    // A missing key and a type that is not a string both leave this null and get the same message.
    const std::string* type = it == map.end() ? nullptr : it->second.stringValue();
    if (type == nullptr) throw OrgError::malformedTree("node: missing a type key: " + ASTDecode::shown(json));
    const auto kind = orgNodeKind(*type);
    if (!kind) {
        throw OrgError::malformedTree("node: unknown org-element type \"" + *type +
                                      "\". The typed layer is generated from schema/org-node.schema.json; "
                                      "regenerate it if the schema gained a type.");
    }
    // The kind's numeric value is the index, so the enumeration must number its kinds in the order
    // of VOXLET_ORG_NODE_KINDS.
    return nodeReaders[static_cast<std::size_t>(*kind)](json);
}

// A date is not a node: no node type is expected, and no guard is taken because its numbers and
// strings cannot nest.
OrgDate OrgDate::fromJSON(const OrgJSON& json) {
    const auto& map = ASTDecode::object(json, "date");
    OrgDate date{};
    readFields(date, map, "date");
    return date;
}

// The type of a repeater is an ordinary field read with the others, not a node kind, so expectType
// has no part here.
OrgRep OrgRep::fromJSON(const OrgJSON& json) {
    const auto& map = ASTDecode::object(json, "rep");
    OrgRep rep{};
    readFields(rep, map, "rep");
    return rep;
}

namespace {

// Chooses the form by the JSON shape alone; the key serves only the error message. A number, a
// boolean or null matches no shape and reaches the throw at the end.
OrgAffiliated::Value decodeValue(const std::string& key, const OrgJSON& value) {
    using Value = OrgAffiliated::Value;
    if (const auto* text = value.stringValue()) return Value::text(*text);
    if (const auto* map = value.objectValue()) {
        constexpr std::string_view context = "affiliated RESULTS";
        return Value::results({ASTDecode::string(*map, "value", context), ASTDecode::stringOpt(*map, "hash", context)});
    }
    if (const auto* elements = value.arrayValue()) {
        // An empty array leaves this true and so reads as an empty list of strings. One element of
        // another shape sends the whole array to the caption branch, where each element must be an
        // object.
        bool allStrings = true;
        for (const auto& element : *elements) allStrings = allStrings && element.stringValue() != nullptr;
        if (allStrings) {
            std::vector<std::string> strings;
            strings.reserve(elements->size());
            // The pass above found a string in every element, so the pointer is not null here.
            for (const auto& element : *elements) strings.push_back(*element.stringValue());
            return Value::strings(std::move(strings));
        }
        constexpr std::string_view context = "affiliated CAPTION";
        std::vector<OrgAffiliated::Caption> captions;
        captions.reserve(elements->size());
        for (const auto& element : *elements) {
            const auto& caption = ASTDecode::object(element, context);
            // Both forms hold nodes, so a caption leads back into the node readers.
            auto longForm = ASTDecode::nodeArray(caption, "long", context);
            auto shortForm = ASTDecode::nodeArrayOpt(caption, "short", context);
            captions.push_back(OrgAffiliated::Caption{std::move(longForm), std::move(shortForm)});
        }
        return Value::captions(std::move(captions));
    }
    throw OrgError::malformedTree("affiliated " + key + ": unrecognized value shape " + ASTDecode::shown(value));
}

} // namespace

// Entries keep the order of the array, and a repeated key gives an entry each time, since nothing
// is merged.
OrgAffiliated OrgAffiliated::fromJSON(const OrgJSON& json) {
    const auto* elements = json.arrayValue();
    if (elements == nullptr) throw OrgError::malformedTree("affiliated: expected an array, got " + ASTDecode::shown(json));
    constexpr std::string_view context = "affiliated entry";
    OrgAffiliated affiliated;
    affiliated.entries.reserve(elements->size());
    for (const auto& element : *elements) {
        const auto& map = ASTDecode::object(element, context);
        std::string key = ASTDecode::string(map, "key", context);
        const OrgJSON& value = ASTDecode::require(map, "value", context);
        // Decoded before the entry is built: the key is moved into the entry first, and
        // decodeValue still needs it for its message.
        OrgAffiliated::Value decoded = decodeValue(key, value);
        affiliated.entries.push_back(Entry{std::move(key), std::move(decoded)});
    }
    return affiliated;
}

} // namespace voxlet::org
