/*
 * Implements what works on a tree node of whatever kind: lookup between kinds and their strings,
 * reading and changing shared fields, traversal, plain text and teardown. Most operations visit
 * the node's record and decide at compile time whether its type has the field concerned.
 * appendChildren fixes the child order; childNodes exposes it, and walk and plainText follow it.
 * Records can be shared between nodes, so a setter changes one in place only on an expiring node
 * that is its sole holder, and otherwise builds a changed copy. The document's queries run over
 * the same walk from a root node made from the document.
 */
#include "OrgCore/Tree/OrgNode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Tree/detail/OrgNodeAccess.hpp"
#include "OrgCore/Tree/OrgRecords.hpp"
#include "OrgCore/Tree/detail/OrgStrings.hpp"

namespace voxlet::org {

namespace {

// Indexed by the numeric value of the kind, here and in the reverse lookup, so this list and the
// enumerators must keep the same order.
constexpr std::array<std::string_view, orgNodeKindCount> kindStrings{
#define VOXLET_ORG_KIND_STRING(name, Record, string) string,
    VOXLET_ORG_NODE_KINDS(VOXLET_ORG_KIND_STRING)
#undef VOXLET_ORG_KIND_STRING
};

void append(std::vector<OrgNode>& out, const std::vector<OrgNode>& nodes) {
    out.insert(out.end(), nodes.begin(), nodes.end());
}

// An absent list adds nothing, just as an empty one does.
void append(std::vector<OrgNode>& out, const std::optional<std::vector<OrgNode>>& nodes) {
    if (nodes) append(out, *nodes);
}

// A list of records of one kind: each wrapped as a new node of that kind.
template <OrgNodeRecord Record>
void append(std::vector<OrgNode>& out, const std::vector<Record>& records) {
    for (const auto& record : records) out.emplace_back(record);
}

// Appends the direct children only. The named branches come first because several of those records
// also have `children`, and the generic branch alone would lose their other lists, such as a
// headline's title. A record that matches no branch is a leaf and appends nothing.
template <class Record>
void appendChildren(const Record& record, std::vector<OrgNode>& out) {
    if constexpr (std::is_same_v<Record, OrgCitation>) {
        // The suffix comes before the citation references.
        append(out, record.prefix);
        append(out, record.suffix);
        append(out, record.children);
    } else if constexpr (std::is_same_v<Record, OrgCitationReference>) {
        append(out, record.prefix);
        append(out, record.suffix);
    } else if constexpr (std::is_same_v<Record, OrgHeadline>) {
        append(out, record.title);
        append(out, record.children);
    } else if constexpr (std::is_same_v<Record, OrgItem>) {
        append(out, record.tag);
        append(out, record.children);
    } else if constexpr (std::is_same_v<Record, OrgLink>) {
        append(out, record.description);
    } else if constexpr (std::is_same_v<Record, OrgTable>) {
        if (const auto* rows = record.rows()) append(out, *rows);
    } else if constexpr (requires { record.children; }) {
        append(out, record.children);
    }
}

// A copy of the node's record when it is of kind Record.
template <OrgNodeRecord Record>
std::optional<Record> recordCopy(const OrgNode& node) {
    if (const auto* record = node.getIf<Record>()) return *record;
    return std::nullopt;
}

// Copies of the records of the nodes of kind Record, in order.
template <OrgNodeRecord Record>
std::vector<Record> recordsOf(const std::vector<OrgNode>& nodes) {
    std::vector<Record> records;
    for (const auto& node : nodes) {
        if (const auto* record = node.getIf<Record>()) records.push_back(*record);
    }
    return records;
}

// Moves every node held by a record that is being released into pending.
void takeChildren(OrgNode& node, std::vector<OrgNode>& pending) {
    // Empty nodes are skipped, so every node on the pending list holds a record that can be
    // visited.
    auto take = [&pending](OrgNode& child) {
        if (!OrgNodeAccess::isEmpty(child)) pending.push_back(std::move(child));
    };
    OrgNodeAccess::visitMutable(node, [&](auto& record) { detail::eachNode(record, take); });
}

} // namespace

std::string_view kindString(OrgNodeKind kind) noexcept { return kindStrings[static_cast<std::size_t>(kind)]; }

// The kinds by the length of their string: every node read from JSON is
// looked up by its "type", so only the few strings of its length are looked
// at, and those by their first byte before the rest.
constexpr std::size_t longestKindString = [] {
    std::size_t longest = 0;
    for (auto kind : kindStrings) longest = std::max(longest, kind.size());
    return longest;
}();

// Only the first `count` entries of `kinds` are meaningful; the rest stay zero, which is also a
// valid kind index, so readers must stop at `count`.
struct KindsOfLength {
    std::array<std::uint8_t, orgNodeKindCount> kinds{};
    std::size_t count = 0;
};

// Indexed directly by string length, hence one slot more than the longest length. Each bucket has
// room for all kinds, so filling it cannot overflow even if every string had the same length.
// Kinds are kept as 8-bit indices, which limits the list to 256 of them.
constexpr auto kindsByLength = [] {
    std::array<KindsOfLength, longestKindString + 1> table{};
    for (std::size_t i = 0; i < orgNodeKindCount; ++i) {
        auto& bucket = table[kindStrings[i].size()];
        bucket.kinds[bucket.count++] = static_cast<std::uint8_t>(i);
    }
    return table;
}();

std::optional<OrgNodeKind> orgNodeKind(std::string_view kindString) noexcept {
    // Both tests guard what follows: a longer string would index past the table, and an empty one
    // has no first byte to compare.
    if (kindString.empty() || kindString.size() > longestKindString) return std::nullopt;
    const auto& bucket = kindsByLength[kindString.size()];
    for (std::size_t k = 0; k < bucket.count; ++k) {
        const std::string_view candidate = kindStrings[bucket.kinds[k]];
        if (candidate[0] == kindString[0] && candidate == kindString) return static_cast<OrgNodeKind>(bucket.kinds[k]);
    }
    return std::nullopt;
}

// Releasing the last reference to a deep tree would otherwise recurse once
// per level (record, its list, its node, that node's record, ...). The nodes
// of a record about to be freed are moved onto an explicit list first, so
// each record is freed with no node left inside it. When memory for that
// list runs out, what is left is freed the plain way, as deep as it nests
// (the parser's trees nest 24 levels at most); a destructor must not throw.
void OrgNode::releaseSubtree() noexcept {
    try {
        std::vector<OrgNode> pending;
        // Uniqueness is not checked for this node, so the call is right only when it holds the
        // last reference; otherwise other holders would lose their children.
        takeChildren(*this, pending);
        while (!pending.empty()) {
            OrgNode node = std::move(pending.back());
            pending.pop_back();
            // A record still held elsewhere keeps its children, and only this reference to it is
            // dropped. The children of a sole holder are moved out before the release, so they are
            // freed by later turns of the loop.
            if (OrgNodeAccess::isUnique(node)) takeChildren(node, pending);
            OrgNodeAccess::release(node);
        }
    } catch (const std::bad_alloc&) {
    }
}

std::optional<OrgSpan> OrgNode::span() const {
    return visit([](const auto& record) { return record.span; });
}

// Kinds without the field give nullopt, which callers can tell from a stored zero.
std::optional<std::int64_t> OrgNode::postBlank() const {
    return visit([](const auto& record) -> std::optional<std::int64_t> {
        if constexpr (requires { record.postBlank; }) {
            return record.postBlank;
        } else {
            return std::nullopt;
        }
    });
}

// Null means either that the kind has no such field or that it is unset. Otherwise the pointer
// leads into the node's record and must not outlive it.
const OrgAffiliated* OrgNode::affiliated() const {
    return visit([](const auto& record) -> const OrgAffiliated* {
        if constexpr (requires { record.affiliated; }) {
            return record.affiliated ? &*record.affiliated : nullptr;
        } else {
            return nullptr;
        }
    });
}

OrgNode OrgNode::settingSpan(std::optional<OrgSpan> span) const& {
    return visit([&](const auto& record) {
        auto copy = record;
        copy.span = span;
        return OrgNode(std::move(copy));
    });
}

OrgNode OrgNode::settingSpan(std::optional<OrgSpan> span) && {
    // Writing into a shared record would change every node that holds it, so a shared one goes
    // through the copying overload.
    if (!OrgNodeAccess::isUnique(*this)) return std::as_const(*this).settingSpan(span);
    OrgNodeAccess::visitMutable(*this, [&](auto& record) { record.span = span; });
    return std::move(*this);
}

OrgNode OrgNode::settingPostBlank(std::int64_t postBlank) const& {
    return visit([&](const auto& record) {
        if constexpr (requires { record.postBlank; }) {
            auto copy = record;
            copy.postBlank = postBlank;
            return OrgNode(std::move(copy));
        } else {
            // A kind without the field returns the node unchanged and gives no sign that the value
            // was dropped, unlike settingAffiliated.
            return *this;
        }
    });
}

OrgNode OrgNode::settingPostBlank(std::int64_t postBlank) && {
    if (!OrgNodeAccess::isUnique(*this)) return std::as_const(*this).settingPostBlank(postBlank);
    OrgNodeAccess::visitMutable(*this, [&](auto& record) {
        if constexpr (requires { record.postBlank; }) record.postBlank = postBlank;
    });
    return std::move(*this);
}

// Gives nullopt for a kind that cannot carry affiliated data, so the caller learns that nothing
// was set.
std::optional<OrgNode> OrgNode::settingAffiliated(OrgAffiliated affiliated) const& {
    return visit([&](const auto& record) -> std::optional<OrgNode> {
        if constexpr (requires { record.affiliated; }) {
            auto copy = record;
            copy.affiliated = std::move(affiliated);
            return OrgNode(std::move(copy));
        } else {
            return std::nullopt;
        }
    });
}

std::optional<OrgNode> OrgNode::settingAffiliated(OrgAffiliated affiliated) && {
    if (!OrgNodeAccess::isUnique(*this)) return std::as_const(*this).settingAffiliated(std::move(affiliated));
    const bool hasField = OrgNodeAccess::visitMutable(*this, [&](auto& record) {
        if constexpr (requires { record.affiliated; }) {
            record.affiliated = std::move(affiliated);
            return true;
        } else {
            return false;
        }
    });
    // Reached with the node untouched: neither its record nor the argument has been moved from.
    if (!hasField) return std::nullopt;
    return std::move(*this);
}

std::vector<OrgNode> OrgNode::childNodes() const {
    std::vector<OrgNode> out;
    visit([&](const auto& record) { appendChildren(record, out); });
    return out;
}

// Gives the node itself first, then its descendants in preorder, using an explicit stack so that
// depth costs no call stack.
std::vector<OrgNode> OrgNode::walk() const {
    std::vector<OrgNode> result;
    std::vector<OrgNode> stack{*this};
    while (!stack.empty()) {
        OrgNode node = std::move(stack.back());
        stack.pop_back();
        std::vector<OrgNode> children = node.childNodes();
        // Pushed in reverse so the first child is popped first: for children a and b the stack
        // takes b, then a, and a's whole subtree is listed before b.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
        result.push_back(std::move(node));
    }
    return result;
}

// The full walk is collected before the first test, so the predicate sees each node in preorder,
// this node included, and cannot cut the traversal short.
std::vector<OrgNode> OrgNode::all(const std::function<bool(const OrgNode&)>& predicate) const {
    std::vector<OrgNode> result;
    for (auto& node : walk()) {
        if (predicate(node)) result.push_back(std::move(node));
    }
    return result;
}

std::optional<OrgHeadline> OrgNode::asHeadline() const { return recordCopy<OrgHeadline>(*this); }
std::optional<OrgLink> OrgNode::asLink() const { return recordCopy<OrgLink>(*this); }
std::optional<OrgParagraph> OrgNode::asParagraph() const { return recordCopy<OrgParagraph>(*this); }
std::optional<OrgSection> OrgNode::asSection() const { return recordCopy<OrgSection>(*this); }

std::optional<std::string> OrgNode::asText() const {
    if (const auto* record = getIf<OrgText>()) return record->value;
    return std::nullopt;
}

// Iterative, so a tree of any depth is safe: a node's children are expanded
// onto the work list with its trailing spaces after them.
std::string plainText(std::span<const OrgNode> nodes) {
    std::string out;
    // Called before each append, so `out` never exceeds the limit and the subtraction cannot wrap.
    // A huge count of spaces therefore throws before any memory is asked for it.
    const auto room = [&out](std::uint64_t bytes) {
        if (bytes > detail::maxTextBytes - out.size()) {
            throw OrgError::malformedTree("plainText: text exceeds 256 MiB");
        }
    };
    const auto appendSpaces = [&](std::int64_t spaces) {
        // Also keeps a negative count from turning into a huge unsigned one in the casts below.
        if (spaces <= 0) return;
        room(static_cast<std::uint64_t>(spaces));
        out.append(static_cast<std::size_t>(spaces), ' ');
    };
    struct Work {
        std::optional<OrgNode> node;  // a node to expand, or
        std::int64_t spaces = 0;      // trailing spaces of an expanded node
    };
    std::vector<Work> stack;
    stack.reserve(nodes.size());
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back(Work{*it, 0});
    while (!stack.empty()) {
        Work work = std::move(stack.back());
        stack.pop_back();
        if (!work.node) {
            appendSpaces(work.spaces);
            continue;
        }
        const OrgNode& node = *work.node;
        // Text is appended as it stands; a postBlank on a text node would not be read.
        if (const auto* text = node.getIf<OrgText>()) {
            room(text->value.size());
            out.append(text->value);
            continue;
        }
        const std::int64_t spaces = node.postBlank().value_or(0);
        // Code and verbatim nodes keep their text in `value`, so it is written directly, followed
        // by their trailing spaces.
        const std::string* value = nullptr;
        if (const auto* code = node.getIf<OrgCode>()) value = &code->value;
        if (const auto* verbatim = node.getIf<OrgVerbatim>()) value = &verbatim->value;
        if (value != nullptr) {
            room(value->size());
            out.append(*value);
            appendSpaces(spaces);
            continue;
        }
        // Pushed before the children so that it is popped after all of them. With texts "a" and
        // "b" as children and a postBlank of 1, the stack holds spaces, b, a and the output is "ab
        // ". A node without children, such as a link with no description, adds only its spaces.
        stack.push_back(Work{std::nullopt, spaces});
        std::vector<OrgNode> children = node.childNodes();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(Work{std::move(*it), 0});
    }
    return out;
}

// MARK: OrgDocument

OrgNode OrgDocument::root() const { return OrgNode(*this); }

std::vector<OrgNode> OrgDocument::walk() const { return root().walk(); }

// The headlines are copies in document order, nested ones included; changing them leaves the
// document as it was.
std::vector<OrgHeadline> OrgDocument::allHeadlines() const { return recordsOf<OrgHeadline>(walk()); }
std::vector<OrgLink> OrgDocument::allLinks() const { return recordsOf<OrgLink>(walk()); }

// MARK: OrgAffiliated

const OrgAffiliated::Value* OrgAffiliated::operator[](std::string_view key) const {
    // The first matching entry wins if a key is repeated. The returned pointer leads into
    // `entries` and lasts only as long as that list is unchanged.
    for (const auto& entry : entries) {
        if (detail::canonicallyEqual(entry.key, key)) return &entry.value;
    }
    return nullptr;
}

std::optional<std::string> OrgAffiliated::name() const {
    if (const auto* value = (*this)["NAME"]) {
        if (const auto* text = value->stringValue()) return *text;
    }
    return std::nullopt;
}

// An empty list stands both for a missing entry and for one whose value is not a list of captions.
std::vector<OrgAffiliated::Caption> OrgAffiliated::captions() const {
    if (const auto* value = (*this)["CAPTION"]) {
        if (const auto* captions = value->captionsValue()) return *captions;
    }
    return {};
}

} // namespace voxlet::org
