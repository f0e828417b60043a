// The reader of the JSON tree form: builds the typed tree back from an
// OrgJSON value. Strict about forms, lenient about everything else: keys it
// does not need are ignored, and a read node never has a span. The first
// fault ends the reading with OrgError::malformedTree.

#include <string>
#include <type_traits>

#include "OrgCore/Tree/detail/ASTDecode.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/detail/OrgFields.hpp"
#include "OrgCore/Tree/detail/OrgNodeAccess.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org {

namespace {

using detail::FieldRule;
using detail::IsOptional;
using detail::IsVector;

// The reader recurses once per node level; a tree from outside may be of any
// depth, so the nesting is counted per thread and refused past the limit.
thread_local std::size_t readingDepth = 0;

class NestingGuard {
public:
    explicit NestingGuard(std::string_view context) {
        if (readingDepth >= ASTDecode::maxDepth) {
            throw OrgError::malformedTree(std::string(context) + ": nested deeper than " +
                                          std::to_string(ASTDecode::maxDepth) + " nodes");
        }
        ++readingDepth;
    }
    ~NestingGuard() { --readingDepth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

template <class T>
constexpr bool isEnum = std::is_enum_v<T>;

template <class Record, class T>
T readField(const ASTDecode::Map& map, const detail::Field<Record, T>& field, std::string_view context) {
    const std::string_view key = field.key;
    if constexpr (std::is_same_v<T, std::string>) {
        return ASTDecode::string(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return ASTDecode::stringOpt(map, key, context);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return field.rule == FieldRule::count ? ASTDecode::count(map, key, context)
                                              : ASTDecode::int_(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        return ASTDecode::intOpt(map, key, context);
    } else if constexpr (std::is_same_v<T, bool>) {
        return ASTDecode::bool_(map, key, context);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return ASTDecode::stringArray(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
        return ASTDecode::stringArrayOpt(map, key, context);
    } else if constexpr (std::is_same_v<T, std::vector<OrgNode>>) {
        return ASTDecode::nodeArray(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<OrgNode>>>) {
        return ASTDecode::nodeArrayOpt(map, key, context);
    } else if constexpr (IsVector<T>::value) {
        return ASTDecode::nestedList<typename IsVector<T>::Element>(map, key, context);
    } else if constexpr (isEnum<T>) {
        return ASTDecode::enumValue<T>(map, key, context);
    } else if constexpr (std::is_same_v<T, std::optional<OrgAffiliated>>) {
        return ASTDecode::affiliatedOpt(map, key, context);
    } else if constexpr (IsOptional<T>::value) {
        using Wrapped = typename IsOptional<T>::Wrapped;
        if constexpr (isEnum<Wrapped>) {
            return ASTDecode::enumValueOpt<Wrapped>(map, key, context);
        } else {
            // A timestamp, date or repeater object, or null.
            const OrgJSON* value = ASTDecode::optionalValue(map, key);
            if (value == nullptr) return std::nullopt;
            return Wrapped::fromJSON(*value);
        }
    } else {
        static_assert(std::is_same_v<T, OrgTable::Flavour>);
        // The flavour is told by which of "children" and "value" is present,
        // a key holding null counting as present.
        const bool hasChildren = map.contains("children");
        const bool hasValue = map.contains("value");
        if (hasChildren && hasValue) {
            throw OrgError::malformedTree("table: carries both children and value; the schema's oneOf permits exactly one");
        }
        if (!hasChildren && !hasValue) throw OrgError::malformedTree("table: has neither children nor value");
        if (hasChildren) return OrgTable::OrgFlavour{ASTDecode::nestedList<OrgTableRow>(map, "children", context)};
        return OrgTable::TableElFlavour{ASTDecode::string(map, "value", context)};
    }
}

template <class Record>
void readFields(Record& record, const ASTDecode::Map& map, std::string_view context) {
    detail::forEachField<Record>(
        [&](const auto& field) { record.*(field.member) = readField(map, field, context); });
}

template <OrgNodeRecord Record>
Record readNodeRecord(const OrgJSON& json) {
    constexpr std::string_view context = OrgRecordKind<Record>::kindString;
    NestingGuard guard(context);
    const auto& map = ASTDecode::object(json, context);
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

OrgNode OrgNode::fromJSON(const OrgJSON& json) {
    const auto& map = ASTDecode::object(json, "node");
    auto it = map.find("type");
    const std::string* type = it == map.end() ? nullptr : it->second.stringValue();
    if (type == nullptr) throw OrgError::malformedTree("node: missing a type key: " + ASTDecode::shown(json));
    const auto kind = orgNodeKind(*type);
    if (!kind) {
        throw OrgError::malformedTree("node: unknown org-element type \"" + *type +
                                      "\". The typed layer is generated from schema/org-node.schema.json; "
                                      "regenerate it if the schema gained a type.");
    }
    return nodeReaders[static_cast<std::size_t>(*kind)](json);
}

OrgDate OrgDate::fromJSON(const OrgJSON& json) {
    const auto& map = ASTDecode::object(json, "date");
    OrgDate date{};
    readFields(date, map, "date");
    return date;
}

OrgRep OrgRep::fromJSON(const OrgJSON& json) {
    const auto& map = ASTDecode::object(json, "rep");
    OrgRep rep{};
    readFields(rep, map, "rep");
    return rep;
}

namespace {

OrgAffiliated::Value decodeValue(const std::string& key, const OrgJSON& value) {
    using Value = OrgAffiliated::Value;
    if (const auto* text = value.stringValue()) return Value::text(*text);
    if (const auto* map = value.objectValue()) {
        constexpr std::string_view context = "affiliated RESULTS";
        return Value::results({ASTDecode::string(*map, "value", context), ASTDecode::stringOpt(*map, "hash", context)});
    }
    if (const auto* elements = value.arrayValue()) {
        bool allStrings = true;
        for (const auto& element : *elements) allStrings = allStrings && element.stringValue() != nullptr;
        if (allStrings) {
            std::vector<std::string> strings;
            strings.reserve(elements->size());
            for (const auto& element : *elements) strings.push_back(*element.stringValue());
            return Value::strings(std::move(strings));
        }
        constexpr std::string_view context = "affiliated CAPTION";
        std::vector<OrgAffiliated::Caption> captions;
        captions.reserve(elements->size());
        for (const auto& element : *elements) {
            const auto& caption = ASTDecode::object(element, context);
            auto longForm = ASTDecode::nodeArray(caption, "long", context);
            auto shortForm = ASTDecode::nodeArrayOpt(caption, "short", context);
            captions.push_back(OrgAffiliated::Caption{std::move(longForm), std::move(shortForm)});
        }
        return Value::captions(std::move(captions));
    }
    throw OrgError::malformedTree("affiliated " + key + ": unrecognized value shape " + ASTDecode::shown(value));
}

} // namespace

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
        OrgAffiliated::Value decoded = decodeValue(key, value);
        affiliated.entries.push_back(Entry{std::move(key), std::move(decoded)});
    }
    return affiliated;
}

} // namespace voxlet::org
