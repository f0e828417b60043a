// Equality of every model type. Strings compare by canonical equivalence.
// Nodes are compared with an explicit stack: a record's own values are
// compared first ("shallow": scalars, strings, list lengths, which optionals
// are present), then the pairs of nodes the two records hold are pushed, so
// a tree of any depth is compared without recursion.

#include <type_traits>
#include <utility>
#include <vector>

#include "OrgCore/Tree/detail/OrgNodeAccess.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"
#include "OrgCore/Tree/detail/OrgStrings.hpp"

namespace voxlet::org {

namespace {

using detail::IsOptional;
using detail::IsVector;

// Declared ahead because shallowEqualValue and shallowEqual call each other.
template <class T>
bool shallowEqual(const T& a, const T& b);

// The case is checked first, so each accessor below is dereferenced on both sides only for the
// case that both values hold.
bool shallowEqualValue(const OrgAffiliated::Value& a, const OrgAffiliated::Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case OrgAffiliated::Value::Case::text:
        return shallowEqual(*a.stringValue(), *b.stringValue());
    case OrgAffiliated::Value::Case::strings:
        return shallowEqual(*a.stringsValue(), *b.stringsValue());
    case OrgAffiliated::Value::Case::captions:
        return shallowEqual(*a.captionsValue(), *b.captionsValue());
    case OrgAffiliated::Value::Case::results:
        return shallowEqual(a.resultsValue()->value, b.resultsValue()->value) &&
               shallowEqual(a.resultsValue()->hash, b.resultsValue()->hash);
    }
    return false;
}

// Picks the comparison by type at compile time. True means that everything except the nodes
// matches, including the length of each node list, so the nodes on both sides can then be paired
// by position.
template <class T>
bool shallowEqual(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, OrgNode>) {
        return true;  // compared later, from the pushed pairs
    } else if constexpr (std::is_same_v<T, std::string>) {
        return detail::canonicallyEqual(a, b);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, OrgSpan> ||
                         std::is_same_v<T, OrgRep>) {
        return a == b;
    } else if constexpr (IsOptional<T>::value) {
        if (a.has_value() != b.has_value()) return false;
        // Two absent values are equal; the contents are read only when both are present.
        return !a.has_value() || shallowEqual(*a, *b);
    } else if constexpr (IsVector<T>::value) {
        if (a.size() != b.size()) return false;
        // For a list of nodes the equal length is the whole answer here. A list of lists still
        // goes through the loop, so inner lengths are checked too.
        if constexpr (!std::is_same_v<typename IsVector<T>::Element, OrgNode>) {
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!shallowEqual(a[i], b[i])) return false;
            }
        }
        return true;
    } else if constexpr (std::is_same_v<T, OrgAffiliated>) {
        // Entries are matched by position, so the same keys in another order make the two unequal.
        if (a.entries.size() != b.entries.size()) return false;
        for (std::size_t i = 0; i < a.entries.size(); ++i) {
            if (!shallowEqual(a.entries[i].key, b.entries[i].key)) return false;
            if (!shallowEqualValue(a.entries[i].value, b.entries[i].value)) return false;
        }
        return true;
    } else if constexpr (std::is_same_v<T, OrgAffiliated::Caption>) {
        return shallowEqual(a.long_, b.long_) && shallowEqual(a.short_, b.short_);
    } else if constexpr (std::is_same_v<T, OrgTable::Flavour>) {
        // Both hold the same alternative from here on, so std::get on b cannot throw.
        if (a.index() != b.index()) return false;
        if (const auto* org = std::get_if<OrgTable::OrgFlavour>(&a)) {
            return shallowEqual(org->rows, std::get<OrgTable::OrgFlavour>(b).rows);
        }
        return shallowEqual(std::get<OrgTable::TableElFlavour>(a).value,
                            std::get<OrgTable::TableElFlavour>(b).value);
    } else {
        static_assert(detail::HasFields<T>);
        bool equal = true;
        detail::forEachField<T>([&](const auto& field) {
            // Once one field differs, the remaining fields are still visited but no longer
            // compared.
            equal = equal && shallowEqual(a.*(field.member), b.*(field.member));
        });
        // Only types that have a span reach this test; for them, equal content with differing
        // spans is unequal.
        if constexpr (requires { a.span; }) equal = equal && a.span == b.span;
        return equal;
    }
}

using NodePairs = std::vector<std::pair<const OrgNode*, const OrgNode*>>;

// Pushes the pairs of nodes that two shallow-equal values hold, in order.
template <class T>
void pushNodePairs(const T& a, const T& b, NodePairs& stack, std::vector<const OrgNode*>& scratch) {
    // scratch is lent by the caller so its buffer is reused. It receives the nodes of a, then
    // those of b: with two each, a0 a1 b0 b1 and count 2. Both values must already be
    // shallow-equal, or count + i could run past the end.
    scratch.clear();
    auto collect = [&scratch](const OrgNode& node) { scratch.push_back(&node); };
    detail::eachNode(a, collect);
    const std::size_t count = scratch.size();
    detail::eachNode(b, collect);
    // Pushed backwards so that the first pair is popped first: (a1, b1) goes in, then (a0, b0).
    for (std::size_t i = count; i-- > 0;) stack.emplace_back(scratch[i], scratch[count + i]);
}

// The stack holds borrowed pointers, so the compared trees must outlive the call. The first
// difference ends the walk.
bool equalNodes(NodePairs stack) {
    std::vector<const OrgNode*> scratch;
    while (!stack.empty()) {
        const OrgNode* a = stack.back().first;
        const OrgNode* b = stack.back().second;
        stack.pop_back();
        // Nodes sharing storage are equal, so their whole subtree is skipped.
        if (OrgNodeAccess::sameStorage(*a, *b)) continue;
        if (a->kind() != b->kind()) return false;
        const bool equal = a->visit([&](const auto& recordA) {
            using Record = std::decay_t<decltype(recordA)>;
            // The kinds match, so b holds the same record type as the one visited in a.
            const auto& recordB = *b->getIf<Record>();
            if (!shallowEqual(recordA, recordB)) return false;
            pushNodePairs(recordA, recordB, stack, scratch);
            return true;
        });
        if (!equal) return false;
    }
    return true;
}

// Entry point for values that hold nodes without being one: their own values first, then the nodes
// under them.
template <class T>
bool deepEqual(const T& a, const T& b) {
    if (!shallowEqual(a, b)) return false;
    NodePairs stack;
    std::vector<const OrgNode*> scratch;
    pushNodePairs(a, b, stack, scratch);
    return equalNodes(std::move(stack));
}

} // namespace

bool operator==(const OrgNode& a, const OrgNode& b) { return equalNodes(NodePairs{{&a, &b}}); }

#define VOXLET_ORG_RECORD_EQUALITY(name, Record, string) \
    bool operator==(const Org##Record& a, const Org##Record& b) { return deepEqual(a, b); }
// Defines one operator for each listed node kind; the macro uses only the Record argument.
VOXLET_ORG_NODE_KINDS(VOXLET_ORG_RECORD_EQUALITY)
#undef VOXLET_ORG_RECORD_EQUALITY

bool operator==(const OrgDate& a, const OrgDate& b) { return shallowEqual(a, b); }

bool operator==(const OrgAffiliated& a, const OrgAffiliated& b) { return deepEqual(a, b); }
// Wrapped as a one-entry list to reuse that comparison. The temporaries last until deepEqual
// returns, so the node pointers taken from them stay valid.
bool operator==(const OrgAffiliated::Entry& a, const OrgAffiliated::Entry& b) {
    return deepEqual(OrgAffiliated{{a}}, OrgAffiliated{{b}});
}
// Both sides get the same key, so only the values decide.
bool operator==(const OrgAffiliated::Value& a, const OrgAffiliated::Value& b) {
    return deepEqual(OrgAffiliated{{OrgAffiliated::Entry{"", a}}}, OrgAffiliated{{OrgAffiliated::Entry{"", b}}});
}
bool operator==(const OrgAffiliated::Caption& a, const OrgAffiliated::Caption& b) { return deepEqual(a, b); }
bool operator==(const OrgAffiliated::Results& a, const OrgAffiliated::Results& b) {
    return shallowEqual(a.value, b.value) && shallowEqual(a.hash, b.hash);
}

// The rows are passed directly, so their nodes are compared in depth too.
bool operator==(const OrgTable::OrgFlavour& a, const OrgTable::OrgFlavour& b) { return deepEqual(a.rows, b.rows); }
bool operator==(const OrgTable::TableElFlavour& a, const OrgTable::TableElFlavour& b) {
    return shallowEqual(a.value, b.value);
}

} // namespace voxlet::org
