// The reader of the JSON tree form straight from its text, on simdjson's
// On-Demand API, without building the OrgJSON first; it leaves any text it
// is not sure of to the reader through OrgJSON, whose trees and messages it
// matches.

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/detail/OrgSimdJSON.hpp"

#include "OrgCore/Tree/detail/ASTDecode.hpp"
#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/detail/OrgFields.hpp"
#include "OrgCore/Tree/detail/OrgNodeAccess.hpp"
#include "OrgCore/Tree/detail/OrgTreeReading.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org {

namespace {

namespace sj = detail::sj;
using detail::FieldRule;
using detail::IsOptional;
using detail::IsVector;
using detail::NestingGuard;
using detail::isEnum;
using detail::readField;

// Only text written the way this library writes it is read here: each key
// once, no key a record does not know, numbers that are integers, no nesting
// near the limit. Anything
// else, faults above all, gives up, and the text is read again through
// OrgJSON, whose values and messages are the reference: the same text gives
// the same tree either way. Every value is read, none skipped: simdjson
// checks only what it is asked to read.
struct GiveUp {};

template <class T>
constexpr bool isRecordList = false;
template <OrgNodeRecord Record>
constexpr bool isRecordList<std::vector<Record>> = true;

template <class T>
constexpr bool isOptionalEnum = false;
template <class E>
    requires std::is_enum_v<E>
constexpr bool isOptionalEnum<std::optional<E>> = true;

template <class T>
constexpr bool isNodeList =
    std::is_same_v<T, std::vector<OrgNode>> || std::is_same_v<T, std::optional<std::vector<OrgNode>>> || isRecordList<T>;

// The keys under which some record keeps nodes or a list of node records.
const std::vector<std::string_view>& nodeListKeys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        auto collect = [&]<class Record>(const Record*) {
            detail::forEachField<Record>([&](const auto& field) {
                using T = typename std::decay_t<decltype(field)>::ValueType;
                if (isNodeList<T> && std::find(out.begin(), out.end(), field.key) == out.end()) out.push_back(field.key);
            });
        };
#define VOXLET_ORG_NODE_LIST_KEYS(name, Record, string) collect(static_cast<const Org##Record*>(nullptr));
        VOXLET_ORG_NODE_KINDS(VOXLET_ORG_NODE_LIST_KEYS)
#undef VOXLET_ORG_NODE_LIST_KEYS
        return out;
    }();
    return keys;
}

// A scalar member's value; its text lives in the parser's buffer for the
// whole reading.
struct Scalar {
    enum Kind : std::uint8_t { string, integer, boolean, null };
    Kind kind = null;
    std::string_view text;
    std::int64_t number = 0;
    bool flag = false;
};

// A member met before the node's "type" told its record: a scalar, the nodes
// of a node list, or any other value as OrgJSON.
struct Early {
    std::string_view key;
    std::optional<Scalar> scalar;
    std::optional<std::vector<OrgNode>> nodes;
    OrgJSON json;
};

// The members of one object in order, each value to be read whole before the
// next member.
class Members {
public:
    explicit Members(sj::object object) {
        if (object.begin().get(at_) || object.end().get(end_)) throw GiveUp{};
    }

    bool next(std::string_view& key, sj::value& value) {
        if (started_) ++at_;
        started_ = true;
        if (!(at_ != end_)) return false;
        sj::field field;
        if ((*at_).get(field) || field.unescaped_key().get(key)) throw GiveUp{};
        value = field.value();
        return true;
    }

private:
    sj::object_iterator at_;
    sj::object_iterator end_;
    bool started_ = false;
};

class TextReader {
public:
    explicit TextReader(sj::document& document) : document_(document) {}

    OrgNode node(sj::value value) {
        Members members(object(value));
        const std::size_t earlyBase = early_.size();
        std::string_view key;
        sj::value member;
        while (members.next(key, member)) {
            if (key != "type") {
                keepEarly(key, member);
                continue;
            }
            const auto kind = orgNodeKind(string(member).text);
            if (!kind) throw GiveUp{};
            return readers[static_cast<std::size_t>(*kind)](*this, members, earlyBase);
        }
        throw GiveUp{};
    }

    // A record read from its own object (the document, a list's items, a
    // timestamp's dates).
    template <class Record>
    Record record(sj::object object) {
        Members members(std::move(object));
        return rest<Record>(members, early_.size(), false);
    }

private:
    using Reader = OrgNode (*)(TextReader&, Members&, std::size_t);
    template <OrgNodeRecord Record>
    static OrgNode readAs(TextReader& reader, Members& members, std::size_t earlyBase) {
        return OrgNode(reader.rest<Record>(members, earlyBase, true));
    }
    static constexpr Reader readers[] = {
#define VOXLET_ORG_TEXT_READER(name, Record, string) &readAs<Org##Record>,
        VOXLET_ORG_NODE_KINDS(VOXLET_ORG_TEXT_READER)
#undef VOXLET_ORG_TEXT_READER
    };

    template <class Record>
    static constexpr std::string_view contextOf() {
        if constexpr (OrgNodeRecord<Record>) {
            return OrgRecordKind<Record>::kindString;
        } else if constexpr (std::is_same_v<Record, OrgDate>) {
            return "date";
        } else {
            static_assert(std::is_same_v<Record, OrgRep>);
            return "rep";
        }
    }

    // The rest of a record's object: the members kept before its "type"
    // first, then those still to come.
    template <class Record>
    Record rest(Members& members, std::size_t earlyBase, bool typed) {
        constexpr bool isNode = OrgNodeRecord<Record>;
        constexpr std::string_view context = contextOf<Record>();
        std::optional<NestingGuard> guard;
        if constexpr (isNode) guard.emplace(context);
        Record out{};
        constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(detail::Fields<Record>::list)>>;
        std::array<bool, count> found{};
        auto take = [&](std::string_view key, auto&& read) {
            if constexpr (std::is_same_v<Record, OrgTable>) {
                // The flavour, listed last, is told by which of the two keys
                // is present; both at once is left to the reference.
                if (key == "children" || key == "value") {
                    if (found.back()) throw GiveUp{};
                    found.back() = true;
                    if (key == "children") {
                        out.flavour = OrgTable::OrgFlavour{read(tableRows)};
                    } else {
                        out.flavour = OrgTable::TableElFlavour{read(tableText)};
                    }
                    return;
                }
            }
            std::size_t slot = 0;
            bool matched = false;
            detail::forEachField<Record>([&](const auto& field) {
                if (!matched && field.key == key) {
                    matched = true;
                    if (found[slot]) throw GiveUp{};
                    found[slot] = true;
                    out.*(field.member) = read(field);
                }
                ++slot;
            });
            if (!matched) throw GiveUp{};
        };
        for (std::size_t i = earlyBase; i < early_.size(); ++i) {
            take(early_[i].key, [&](const auto& field) { return this->early(field, early_[i], context); });
        }
        early_.resize(earlyBase);
        std::string_view key;
        sj::value member;
        while (members.next(key, member)) {
            if (isNode && key == "type") {
                if (typed || string(member).text != context) throw GiveUp{};
                typed = true;
                continue;
            }
            take(key, [&](const auto& field) { return this->live(field, member, context); });
        }
        if (isNode && !typed) throw GiveUp{};
        std::size_t slot = 0;
        detail::forEachField<Record>([&](const auto& field) {
            if (!found[slot++]) out.*(field.member) = absent(field, context);
        });
        return out;
    }

    // A table's two flavours, read as fields of their own.
    static constexpr detail::Field<OrgTable::OrgFlavour, std::vector<OrgTableRow>> tableRows{
        "children", &OrgTable::OrgFlavour::rows, FieldRule::plain};
    static constexpr detail::Field<OrgTable::TableElFlavour, std::string> tableText{
        "value", &OrgTable::TableElFlavour::value, FieldRule::plain};

    // Nesting near the text's limit is left to the reference.
    std::size_t depth() {
        const auto depth = static_cast<std::size_t>(document_.current_depth());
        if (depth + 4 >= OrgJSON::maxTextDepth) throw GiveUp{};
        return depth;
    }

    sj::object object(sj::value value) {
        (void)depth();
        sj::object out;
        if (value.get_object().get(out)) throw GiveUp{};
        return out;
    }

    sj::array array(sj::value value) {
        (void)depth();
        sj::array out;
        if (value.get_array().get(out)) throw GiveUp{};
        return out;
    }

    static sj::json_type typeOf(sj::value value) {
        sj::json_type type{};
        if (value.type().get(type)) throw GiveUp{};
        return type;
    }

    // A scalar; a container, a double or an integer beyond int64 gives up.
    static Scalar scalar(sj::value value) {
        Scalar out;
        switch (typeOf(value)) {
        case sj::json_type::string:
            out.kind = Scalar::string;
            if (value.get_string().get(out.text)) throw GiveUp{};
            return out;
        case sj::json_type::number: {
            sj::number_type kind{};
            if (value.get_number_type().get(kind) || kind != sj::number_type::signed_integer) throw GiveUp{};
            out.kind = Scalar::integer;
            if (value.get_int64().get(out.number)) throw GiveUp{};
            return out;
        }
        case sj::json_type::boolean:
            out.kind = Scalar::boolean;
            if (value.get_bool().get(out.flag)) throw GiveUp{};
            return out;
        case sj::json_type::null: {
            bool isNull = false;
            if (value.is_null().get(isNull) || !isNull) throw GiveUp{};
            return out;
        }
        default: throw GiveUp{};
        }
    }

    static Scalar string(sj::value value) {
        Scalar out = scalar(value);
        if (out.kind != Scalar::string) throw GiveUp{};
        return out;
    }

    OrgJSON json(sj::value value) {
        auto out = detail::jsonOfValue(value, depth());
        if (!out) throw GiveUp{};
        return std::move(*out);
    }

    std::vector<OrgNode> nodes(sj::value value) {
        std::vector<OrgNode> out;
        for (auto element : array(value)) {
            sj::value item;
            if (element.get(item)) throw GiveUp{};
            out.push_back(node(item));
        }
        return out;
    }

    void keepEarly(std::string_view key, sj::value value) {
        Early kept{key, std::nullopt, std::nullopt, OrgJSON()};
        const sj::json_type type = typeOf(value);
        if (type == sj::json_type::array) {
            const auto& keys = nodeListKeys();
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
                kept.nodes = nodes(value);
            } else {
                kept.json = json(value);
            }
        } else if (type == sj::json_type::object) {
            kept.json = json(value);
        } else {
            kept.scalar = scalar(value);
        }
        early_.push_back(std::move(kept));
    }

    // A scalar field, as readField reads it from the member's value.
    template <class Record, class T>
    static T fromScalar(const detail::Field<Record, T>& field, const Scalar& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (value.kind != Scalar::string) throw GiveUp{};
            return std::string(value.text);
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            if (value.kind == Scalar::null) return std::nullopt;
            if (value.kind != Scalar::string) throw GiveUp{};
            return std::string(value.text);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            if (value.kind != Scalar::integer) throw GiveUp{};
            if (field.rule == FieldRule::count && (value.number < 0 || value.number > ASTDecode::maxCount)) {
                throw GiveUp{};
            }
            return value.number;
        } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
            if (value.kind == Scalar::null) return std::nullopt;
            if (value.kind != Scalar::integer) throw GiveUp{};
            return value.number;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (value.kind != Scalar::boolean) throw GiveUp{};
            return value.flag;
        } else if constexpr (isEnum<T>) {
            if (value.kind != Scalar::string) throw GiveUp{};
            if (auto parsed = fromRawValue<T>(value.text)) return *parsed;
            throw GiveUp{};
        } else if constexpr (isOptionalEnum<T>) {
            if (value.kind == Scalar::null) return std::nullopt;
            if (value.kind != Scalar::string) throw GiveUp{};
            if (auto parsed = fromRawValue<typename T::value_type>(value.text)) return *parsed;
            throw GiveUp{};
        } else if constexpr (IsOptional<T>::value) {
            // Any other optional field (a list, nodes, a date) may hold null.
            if (value.kind != Scalar::null) throw GiveUp{};
            return std::nullopt;
        } else {
            throw GiveUp{};
        }
    }

    template <class T>
    static constexpr bool isScalarField =
        std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
        std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::optional<std::int64_t>> ||
        std::is_same_v<T, bool> || isEnum<T> || isOptionalEnum<T>;

    // A field from a member kept before the type.
    template <class Record, class T>
    T early(const detail::Field<Record, T>& field, Early& kept, std::string_view context) {
        if (kept.scalar) return fromScalar(field, *kept.scalar);
        if (kept.nodes) {
            if constexpr (std::is_same_v<T, std::vector<OrgNode>> ||
                          std::is_same_v<T, std::optional<std::vector<OrgNode>>>) {
                return std::move(*kept.nodes);
            } else if constexpr (isRecordList<T>) {
                using Element = typename IsVector<T>::Element;
                T out;
                out.reserve(kept.nodes->size());
                for (const OrgNode& node : *kept.nodes) {
                    const Element* record = node.getIf<Element>();
                    if (record == nullptr) throw GiveUp{};
                    out.push_back(*record);
                }
                return out;
            } else {
                throw GiveUp{};
            }
        }
        // A rare shape (affiliated keywords, a timestamp's dates, tags):
        // read the way the reference reads it.
        ASTDecode::Map map;
        map.insert_or_assign(std::string(field.key), std::move(kept.json));
        return readField(map, field, context);
    }

    // A field from the member being read.
    template <class Record, class T>
    T live(const detail::Field<Record, T>& field, sj::value value, std::string_view context) {
        if constexpr (isScalarField<T>) {
            return fromScalar(field, scalar(value));
        } else {
            const sj::json_type type = typeOf(value);
            if constexpr (IsOptional<T>::value) {
                if (type == sj::json_type::null) return fromScalar(field, scalar(value));
            }
            if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                          std::is_same_v<T, std::optional<std::vector<std::string>>>) {
                std::vector<std::string> out;
                for (auto element : array(value)) {
                    sj::value item;
                    if (element.get(item)) throw GiveUp{};
                    out.emplace_back(string(item).text);
                }
                return out;
            } else if constexpr (std::is_same_v<T, std::vector<OrgNode>> ||
                                 std::is_same_v<T, std::optional<std::vector<OrgNode>>>) {
                return nodes(value);
            } else if constexpr (IsVector<T>::value) {
                using Element = typename IsVector<T>::Element;
                T out;
                for (auto element : array(value)) {
                    sj::value item;
                    if (element.get(item)) throw GiveUp{};
                    out.push_back(record<Element>(object(item)));
                }
                return out;
            } else if constexpr (std::is_same_v<T, std::optional<OrgAffiliated>>) {
                // Rare and of many shapes: read the way the reference reads it.
                ASTDecode::Map map;
                map.insert_or_assign(std::string(field.key), json(value));
                return readField(map, field, context);
            } else if constexpr (IsOptional<T>::value) {
                // A timestamp's date or repeater.
                return record<typename IsOptional<T>::Wrapped>(object(value));
            } else {
                // A table's flavour under a key of its own: the reference
                // ignores it.
                throw GiveUp{};
            }
        }
    }

    // A field whose key is missing, as the reference reads it.
    template <class Record, class T>
    static T absent(const detail::Field<Record, T>& field, std::string_view context) {
        static const ASTDecode::Map none;
        return readField(none, field, context);
    }

    sj::document& document_;
    std::vector<Early> early_;
};

// The tree read straight from the text, or absent when the text is left to
// the reader through OrgJSON (when memory runs out, too).
template <class Read>
auto readFromText(std::string_view text, Read read) -> decltype(read(std::declval<TextReader&>(), std::declval<sj::document&>())) {
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return std::nullopt;  // a byte order mark
    try {
        detail::SimdJSONText json(text);
        if (!json.opened()) return std::nullopt;
        // The records of a read tree share one arena, as a parse's do.
        const detail::OrgArena::OuterScope arena;
        TextReader reader(json.document());
        auto out = read(reader, json.document());
        if (json.atEnd()) return out;
    } catch (const GiveUp&) {
    } catch (const OrgError&) {
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

} // namespace

OrgDocument OrgDocument::fromJSONText(std::string_view text) {
    std::optional<OrgDocument> direct = readFromText(text, [](TextReader& reader, sj::document& document) {
        sj::object root;
        if (document.get_object().get(root)) throw GiveUp{};
        return std::optional<OrgDocument>(reader.record<OrgDocument>(std::move(root)));
    });
    if (direct) return std::move(*direct);
    return OrgDocument::fromJSON(OrgJSON::fromText(text));
}

OrgNode OrgNode::fromJSONText(std::string_view text) {
    std::optional<OrgNode> direct = readFromText(text, [](TextReader& reader, sj::document& document) {
        sj::value root;
        if (document.get_value().get(root)) throw GiveUp{};
        return std::optional<OrgNode>(reader.node(root));
    });
    if (direct) return std::move(*direct);
    return OrgNode::fromJSON(OrgJSON::fromText(text));
}

} // namespace voxlet::org
