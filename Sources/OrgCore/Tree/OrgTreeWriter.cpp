// The writer of the JSON tree form: one object per node, "type" holding the
// kind string and every other stored field under its own name (span never).
// The tree is written bottom-up with an explicit stack, so a tree of any
// depth is written without recursion.

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "OrgCore/Tree/detail/OrgFields.hpp"
#include "OrgCore/Tree/OrgJSON.hpp"
#include "OrgCore/Tree/detail/OrgJSONText.hpp"
#include "OrgCore/Tree/OrgDocument.hpp"
#include "OrgCore/Tree/detail/OrgNodeAccess.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"

namespace voxlet::org {

namespace {

using detail::FieldRule;
using detail::IsOptional;
using detail::IsVector;

// The already written JSON of the nodes a record holds, in eachNode order.
struct Cursor {
    OrgJSON* next;
    OrgJSON take() { return std::move(*next++); }
};

template <class T>
OrgJSON writeValue(const T& value, Cursor& cursor);

// The raw strings of an enumeration as shared values.
template <OrgEnumeration E>
const OrgJSON& rawValueJSON(E value) {
    static const std::vector<OrgJSON> values = [] {
        std::vector<OrgJSON> out;
        for (E e : allCases<E>()) out.push_back(OrgJSON::string(std::string(rawValue(e))));
        return out;
    }();
    return values[static_cast<std::size_t>(value)];
}

OrgJSON writeAffiliated(const OrgAffiliated& affiliated, Cursor& cursor) {
    using Case = OrgAffiliated::Value::Case;
    OrgJSON::Array entries;
    entries.reserve(affiliated.entries.size());
    for (const auto& entry : affiliated.entries) {
        OrgJSON value;
        switch (entry.value.kind()) {
        case Case::text: value = OrgJSON::string(*entry.value.stringValue()); break;
        case Case::strings: value = writeValue(*entry.value.stringsValue(), cursor); break;
        case Case::captions: {
            const auto& captions = *entry.value.captionsValue();
            OrgJSON::Array array;
            array.reserve(captions.size());
            for (const auto& caption : captions) {
                OrgJSON::Object object;
                object.insert_or_assign("long", writeValue(caption.long_, cursor));
                object.insert_or_assign("short", writeValue(caption.short_, cursor));
                array.push_back(OrgJSON::object(std::move(object)));
            }
            value = OrgJSON::array(std::move(array));
            break;
        }
        case Case::results: {
            const auto& results = *entry.value.resultsValue();
            OrgJSON::Object object;
            object.insert_or_assign("value", OrgJSON::string(results.value));
            object.insert_or_assign("hash", writeValue(results.hash, cursor));
            value = OrgJSON::object(std::move(object));
            break;
        }
        }
        OrgJSON::Object object;
        object.insert_or_assign("key", OrgJSON::string(entry.key));
        object.insert_or_assign("value", std::move(value));
        entries.push_back(OrgJSON::object(std::move(object)));
    }
    return OrgJSON::array(std::move(entries));
}

// The kind strings as shared values: every node object of a kind shares one.
const OrgJSON& kindValue(OrgNodeKind kind) {
    static const std::vector<OrgJSON> values = [] {
        std::vector<OrgJSON> out;
        out.reserve(orgNodeKindCount);
        for (std::size_t i = 0; i < orgNodeKindCount; ++i) {
            out.push_back(OrgJSON::string(std::string(kindString(static_cast<OrgNodeKind>(i)))));
        }
        return out;
    }();
    return values[static_cast<std::size_t>(kind)];
}

// The keys of a record's fields, and the order in which they sort with one
// more slot, `count`, for the "type" key of a node: written in that order, a
// node's members come sorted, and its object has nothing to sort.
template <class Record>
struct SortedFields {
    static constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(detail::Fields<Record>::list)>>;
    static constexpr std::array<std::string_view, count + 1> keys = [] {
        std::array<std::string_view, count + 1> out{};
        std::size_t next = 0;
        std::apply([&](const auto&... field) { ((out[next++] = field.key), ...); }, detail::Fields<Record>::list);
        out[count] = "type";
        return out;
    }();
    static constexpr std::array<std::size_t, count + 1> order = [] {
        std::array<std::size_t, count + 1> slots{};
        for (std::size_t k = 0; k <= count; ++k) slots[k] = k;
        for (std::size_t a = 1; a <= count; ++a) {
            for (std::size_t b = a; b > 0 && keys[slots[b]] < keys[slots[b - 1]]; --b) std::swap(slots[b], slots[b - 1]);
        }
        return slots;
    }();
};

template <class Record>
OrgJSON writeRecord(const Record& record, Cursor& cursor) {
    using Sorted = SortedFields<Record>;
    OrgJSON::Object::Members members;
    members.reserve(Sorted::count + 1);
    const auto addType = [&] {
        if constexpr (OrgNodeRecord<Record>) members.emplace_back("type", kindValue(OrgRecordKind<Record>::value));
    };
    // A table's flavour writes under either of two keys: its members are
    // added in field order, and the object sorts them.
    if constexpr (std::is_same_v<Record, OrgTable>) {
        addType();
        detail::forEachField<Record>([&](const auto& field) {
            const auto& value = record.*(field.member);
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, OrgTable::Flavour>) {
                if (const auto* org = std::get_if<OrgTable::OrgFlavour>(&value)) {
                    members.emplace_back("children", writeValue(org->rows, cursor));
                } else {
                    members.emplace_back("value", OrgJSON::string(std::get<OrgTable::TableElFlavour>(value).value));
                }
            } else {
                if constexpr (IsOptional<T>::value) {
                    if (field.rule == FieldRule::omitWhenAbsent && !value.has_value()) return;
                }
                members.emplace_back(std::string(field.key), writeValue(value, cursor));
            }
        });
    } else {
        // The values are written in field order, which is the order of the
        // nodes they take from the cursor, and then added in key order.
        std::array<OrgJSON, Sorted::count> values;
        std::array<bool, Sorted::count> present{};
        std::size_t next = 0;
        detail::forEachField<Record>([&](const auto& field) {
            const std::size_t slot = next++;
            const auto& value = record.*(field.member);
            using T = std::decay_t<decltype(value)>;
            if constexpr (IsOptional<T>::value) {
                if (field.rule == FieldRule::omitWhenAbsent && !value.has_value()) return;
            }
            values[slot] = writeValue(value, cursor);
            present[slot] = true;
        });
        for (const std::size_t slot : Sorted::order) {
            if (slot == Sorted::count) {
                addType();
            } else if (present[slot]) {
                members.emplace_back(std::string(Sorted::keys[slot]), std::move(values[slot]));
            }
        }
    }
    return OrgJSON::object(OrgJSON::Object(std::move(members)));
}

template <class T>
OrgJSON writeValue(const T& value, Cursor& cursor) {
    if constexpr (std::is_same_v<T, OrgNode>) {
        return cursor.take();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return OrgJSON::string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return OrgJSON::bool_(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return OrgJSON::int_(value);
    } else if constexpr (std::is_enum_v<T>) {
        return rawValueJSON(value);
    } else if constexpr (IsOptional<T>::value) {
        return value ? writeValue(*value, cursor) : OrgJSON::null();
    } else if constexpr (IsVector<T>::value) {
        OrgJSON::Array array;
        array.reserve(value.size());
        for (const auto& element : value) array.push_back(writeValue(element, cursor));
        return OrgJSON::array(std::move(array));
    } else if constexpr (std::is_same_v<T, OrgAffiliated>) {
        return writeAffiliated(value, cursor);
    } else {
        static_assert(detail::HasFields<T>);
        return writeRecord(value, cursor);
    }
}

// Writes each root node, children before their parents: a node's frame is
// expanded once (its nodes pushed), and when it comes back on top the last
// results are the JSON of the nodes it holds, in order.
std::vector<OrgJSON> writeTrees(const std::vector<const OrgNode*>& roots) {
    struct Frame {
        const OrgNode* node;
        std::size_t heldCount;
        bool expanded;
    };
    std::vector<Frame> stack;
    std::vector<OrgJSON> results;
    std::vector<const OrgNode*> held;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(Frame{*it, 0, false});
    auto collect = [&held](const OrgNode& node) { held.push_back(&node); };
    while (!stack.empty()) {
        if (Frame& top = stack.back(); !top.expanded) {
            top.expanded = true;
            held.clear();
            top.node->visit([&](const auto& record) { detail::eachNode(record, collect); });
            top.heldCount = held.size();
            if (!held.empty()) {
                for (auto it = held.rbegin(); it != held.rend(); ++it) stack.push_back(Frame{*it, 0, false});
                continue;
            }
        }
        const Frame done = stack.back();
        stack.pop_back();
        const std::size_t first = results.size() - done.heldCount;
        Cursor cursor{results.data() + first};
        OrgJSON json = done.node->visit([&](const auto& record) { return writeRecord(record, cursor); });
        results.resize(first);
        results.push_back(std::move(json));
    }
    return results;
}

// A record (or value) outside a node: its nodes are written first.
template <class T>
OrgJSON writeStandalone(const T& value) {
    std::vector<const OrgNode*> roots;
    auto collect = [&roots](const OrgNode& node) { roots.push_back(&node); };
    detail::eachNode(value, collect);
    std::vector<OrgJSON> written = writeTrees(roots);
    Cursor cursor{written.data()};
    return writeValue(value, cursor);
}

// MARK: Straight to text

// The same JSON text as writing the OrgJSON and then its text, without the
// OrgJSON: the members of each object come out in the key order the object
// would sort them into. The walk has an explicit stack, so a tree of any
// depth is written without recursion. A node is written into `out` up to
// the first node it holds; the rest of its text waits in `pending` (its
// place of each held node marked) while the held nodes are written, so each
// byte is copied at most once more than it is produced, and what waits is
// at most the unwritten rest of the nodes on the current path.
struct TextWriter {
    struct Hole {
        std::size_t at;  // offset in `pending`
        const OrgNode* node;
    };
    struct Frame {
        std::size_t base;      // where this node's waiting text starts in `pending`
        std::size_t next;      // the first byte of it not yet copied
        std::size_t end;
        std::size_t firstHole;
        std::size_t hole;      // the next of its holes
        std::size_t holeEnd;
    };

    std::string out;
    std::string pending;
    std::vector<Hole> holes;
    std::vector<Frame> frames;
    bool waiting = false;

    std::string& target() { return waiting ? pending : out; }
    void put(char c) { target().push_back(c); }
    void put(std::string_view text) { target().append(text); }
    void putString(std::string_view text) { detail::appendJSONString(target(), text); }

    void putNode(const OrgNode& node) {
        waiting = true;
        holes.push_back(Hole{pending.size(), &node});
    }

    // Writes one value; the nodes it holds are written afterwards, in place.
    template <class Write>
    void start(Write&& write) {
        const std::size_t base = pending.size();
        const std::size_t firstHole = holes.size();
        waiting = false;
        write(*this);
        waiting = false;
        if (holes.size() > firstHole) {
            frames.push_back(Frame{base, base, pending.size(), firstHole, firstHole, holes.size()});
        }
    }

    void finish() {
        while (!frames.empty()) {
            Frame& frame = frames.back();
            if (frame.hole == frame.holeEnd) {
                out.append(pending, frame.next, frame.end - frame.next);
                pending.resize(frame.base);
                holes.resize(frame.firstHole);
                frames.pop_back();
                continue;
            }
            const Hole hole = holes[frame.hole++];
            out.append(pending, frame.next, hole.at - frame.next);
            frame.next = hole.at;
            start([&](TextWriter& writer) {
                hole.node->visit([&](const auto& record) { writeRecordText(record, writer); });
            });
        }
    }

    template <class Record>
    static void writeRecordText(const Record& record, TextWriter& writer);
};

template <class T>
void writeValueText(const T& value, TextWriter& writer);

void writeAffiliatedText(const OrgAffiliated& affiliated, TextWriter& writer) {
    using Case = OrgAffiliated::Value::Case;
    writer.put('[');
    bool first = true;
    for (const auto& entry : affiliated.entries) {
        if (!first) writer.put(',');
        first = false;
        writer.put("{\"key\":");
        writer.putString(entry.key);
        writer.put(",\"value\":");
        switch (entry.value.kind()) {
        case Case::text: writer.putString(*entry.value.stringValue()); break;
        case Case::strings: writeValueText(*entry.value.stringsValue(), writer); break;
        case Case::captions: {
            writer.put('[');
            bool firstCaption = true;
            for (const auto& caption : *entry.value.captionsValue()) {
                if (!firstCaption) writer.put(',');
                firstCaption = false;
                writer.put("{\"long\":");
                writeValueText(caption.long_, writer);
                writer.put(",\"short\":");
                writeValueText(caption.short_, writer);
                writer.put('}');
            }
            writer.put(']');
            break;
        }
        case Case::results: {
            const auto& results = *entry.value.resultsValue();
            writer.put("{\"hash\":");
            writeValueText(results.hash, writer);
            writer.put(",\"value\":");
            writer.putString(results.value);
            writer.put('}');
            break;
        }
        }
        writer.put('}');
    }
    writer.put(']');
}

template <class T>
void writeValueText(const T& value, TextWriter& writer) {
    if constexpr (std::is_same_v<T, OrgNode>) {
        writer.putNode(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        writer.putString(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        writer.put(value ? std::string_view("true") : std::string_view("false"));
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        detail::appendJSONInt(writer.target(), value);
    } else if constexpr (std::is_enum_v<T>) {
        writer.putString(rawValue(value));
    } else if constexpr (IsOptional<T>::value) {
        if (value) {
            writeValueText(*value, writer);
        } else {
            writer.put("null");
        }
    } else if constexpr (IsVector<T>::value) {
        writer.put('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) writer.put(',');
            first = false;
            writeValueText(element, writer);
        }
        writer.put(']');
    } else if constexpr (std::is_same_v<T, OrgAffiliated>) {
        writeAffiliatedText(value, writer);
    } else {
        static_assert(detail::HasFields<T>);
        TextWriter::writeRecordText(value, writer);
    }
}

template <class Record>
void TextWriter::writeRecordText(const Record& record, TextWriter& writer) {
    bool first = true;
    const auto key = [&](std::string_view name) {
        writer.put(first ? '{' : ',');
        first = false;
        writer.putString(name);
        writer.put(':');
    };
    const auto typeMember = [&] {
        if constexpr (OrgNodeRecord<Record>) {
            key("type");
            writer.putString(kindString(OrgRecordKind<Record>::value));
        }
    };
    const auto field = [&](const auto& description) {
        const auto& value = record.*(description.member);
        using T = std::decay_t<decltype(value)>;
        if constexpr (IsOptional<T>::value) {
            if (description.rule == FieldRule::omitWhenAbsent && !value.has_value()) return;
        }
        key(description.key);
        writeValueText(value, writer);
    };
    if constexpr (std::is_same_v<Record, OrgTable>) {
        // The flavour writes under "children" or "value": in key order,
        // affiliated, children, postBlank, tblfm, type, value.
        const auto& fields = detail::Fields<OrgTable>::list;
        static_assert(std::tuple_size_v<std::decay_t<decltype(fields)>> == 4);
        static_assert(std::get<0>(fields).key == "tblfm" && std::get<1>(fields).key == "postBlank" &&
                      std::get<2>(fields).key == "affiliated" && std::get<3>(fields).key == "flavour");
        field(std::get<2>(fields));
        const auto* org = std::get_if<OrgTable::OrgFlavour>(&record.flavour);
        if (org != nullptr) {
            key("children");
            writeValueText(org->rows, writer);
        }
        field(std::get<1>(fields));
        field(std::get<0>(fields));
        typeMember();
        if (org == nullptr) {
            key("value");
            writer.putString(std::get<OrgTable::TableElFlavour>(record.flavour).value);
        }
    } else {
        using Sorted = SortedFields<Record>;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            const auto slot = [&]<std::size_t S>(std::integral_constant<std::size_t, S>) {
                if constexpr (S == Sorted::count) {
                    typeMember();
                } else {
                    field(std::get<S>(detail::Fields<Record>::list));
                }
            };
            (slot(std::integral_constant<std::size_t, Sorted::order[I]>{}), ...);
        }(std::make_index_sequence<Sorted::count + 1>{});
    }
    writer.put(first ? std::string_view("{}") : std::string_view("}"));
}

template <class Write>
std::string writeText(Write&& write) {
    TextWriter writer;
    writer.start(write);
    writer.finish();
    return std::move(writer.out);
}

} // namespace

OrgJSON OrgNode::toJSON() const { return std::move(writeTrees({this}).front()); }

#define VOXLET_ORG_RECORD_WRITER(name, Record, string) \
    OrgJSON Org##Record::toJSON() const { return writeStandalone(*this); }
VOXLET_ORG_NODE_KINDS(VOXLET_ORG_RECORD_WRITER)
#undef VOXLET_ORG_RECORD_WRITER

std::string OrgNode::toJSONText() const {
    return writeText([&](TextWriter& writer) { visit([&](const auto& record) { TextWriter::writeRecordText(record, writer); }); });
}

std::string OrgDocument::toJSONText() const {
    return writeText([&](TextWriter& writer) { TextWriter::writeRecordText(*this, writer); });
}

OrgJSON OrgDate::toJSON() const { return writeStandalone(*this); }
OrgJSON OrgRep::toJSON() const { return writeStandalone(*this); }
OrgJSON OrgAffiliated::toJSON() const { return writeStandalone(*this); }

} // namespace voxlet::org
