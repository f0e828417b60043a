#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "OrgCore/Tree/OrgNodeKind.hpp"
#include "OrgCore/Tree/OrgSpan.hpp"
#include "OrgCore/Tree/detail/OrgArena.hpp"

namespace voxlet::org {

class OrgJSON;
struct OrgAffiliated;

// The records of the kinds are in OrgRecords.hpp; OrgCore.hpp includes the
// whole library.
//
// One node of an Org tree: the record of one of the 55 kinds, held in shared,
// immutable storage (a parse's records share the parse's arena, which lives
// as long as any of them). Copying a node copies one reference, never the subtree;
// one node may sit in several trees at once. Nothing changes a record once it
// is inside a node: the setting... operations build a new node around a
// changed copy of the record, sharing every child.
//
// Destroying, comparing, walking and writing a tree work with explicit stacks,
// so a tree of any depth never exhausts the call stack.
class OrgNode {
public:
    // Wraps a record as the node of its kind: OrgNode(OrgText{"abc"}). A
    // record handed over as an rvalue is moved into the node's storage once.
    template <class Record>
        requires OrgNodeRecord<std::remove_cvref_t<Record>>
    OrgNode(Record&& record)  // NOLINT(google-explicit-constructor): a record is a node
        : kind_(OrgRecordKind<std::remove_cvref_t<Record>>::value),
          record_(detail::makeRecordStorage(std::forward<Record>(record))) {}

    OrgNode(const OrgNode&) = default;
    OrgNode(OrgNode&& other) noexcept = default;
    OrgNode& operator=(OrgNode other) noexcept {
        swap(other);
        return *this;
    }
    // A node that holds the last reference to its record releases the
    // nodes under it one level at a time (releaseSubtree), so no depth
    // reaches the call stack; every other node has nothing to do.
    ~OrgNode() {
        if (record_ && record_.use_count() == 1) releaseSubtree();
    }

    void swap(OrgNode& other) noexcept {
        std::swap(kind_, other.kind_);
        record_.swap(other.record_);
    }

    OrgNodeKind kind() const noexcept { return kind_; }

    // The kind string: "src-block", "table-row", "strikethrough", "document".
    std::string_view typeName() const noexcept { return kindString(kind_); }

    // The record of this node when it is of kind Record, else null. The
    // pointer lives as long as this node (or any copy of it).
    template <OrgNodeRecord Record>
    const Record* getIf() const noexcept {
        return kind_ == OrgRecordKind<Record>::value ? static_cast<const Record*>(record_.get()) : nullptr;
    }
    template <OrgNodeRecord Record>
    bool is() const noexcept {
        return kind_ == OrgRecordKind<Record>::value;
    }

    // Calls f with the record (const Record&) and returns its result.
    template <class F>
    decltype(auto) visit(F&& f) const;

    // The three common fields. Every kind has a span; every kind but text has
    // a postBlank; 29 kinds have affiliated keywords (the pointer is null for
    // the others and when the field is absent).
    std::optional<OrgSpan> span() const;
    std::optional<std::int64_t> postBlank() const;
    const OrgAffiliated* affiliated() const;

    // A node of the same kind whose record equals this one but for the one
    // field. settingPostBlank on a text node returns the node unchanged;
    // settingAffiliated returns absent for the 26 kinds without the field.
    // The rvalue forms reuse the record when no one else holds it.
    OrgNode settingSpan(std::optional<OrgSpan> span) const&;
    OrgNode settingSpan(std::optional<OrgSpan> span) &&;
    OrgNode settingPostBlank(std::int64_t postBlank) const&;
    OrgNode settingPostBlank(std::int64_t postBlank) &&;
    std::optional<OrgNode> settingAffiliated(OrgAffiliated affiliated) const&;
    std::optional<OrgNode> settingAffiliated(OrgAffiliated affiliated) &&;

    // The node's children as nodes, in the order of the kind's children rule
    // (a headline: title, then children; a list: its items wrapped as nodes).
    std::vector<OrgNode> childNodes() const;

    // This node followed by all its descendants, in pre-order.
    std::vector<OrgNode> walk() const;

    // The nodes of walk() for which the predicate holds, in walk order; the
    // predicate is called once per node of walk(), in that order.
    std::vector<OrgNode> all(const std::function<bool(const OrgNode&)>& predicate) const;

    // Copies of the record for the four most used kinds; absent otherwise.
    std::optional<OrgHeadline> asHeadline() const;
    std::optional<OrgLink> asLink() const;
    std::optional<OrgParagraph> asParagraph() const;
    std::optional<OrgSection> asSection() const;
    // The value of a text node; absent for every other kind.
    std::optional<std::string> asText() const;

    // The JSON tree form: the node object of this node's record.
    OrgJSON toJSON() const;
    // The same as toJSON().toText(), written without the OrgJSON.
    std::string toJSONText() const;
    // Reads any node object; throws OrgError::malformedTree.
    static OrgNode fromJSON(const OrgJSON& json);
    // The same as fromJSON(OrgJSON::fromText(text)), the same tree or the
    // same refusal, read without the OrgJSON when the text allows.
    static OrgNode fromJSONText(std::string_view text);

    // Same kind and equal records (strings by canonical equivalence).
    friend bool operator==(const OrgNode& a, const OrgNode& b);

private:
    friend struct OrgNodeAccess;

    OrgNode(OrgNodeKind kind, std::shared_ptr<void> record) noexcept : kind_(kind), record_(std::move(record)) {}
    void releaseSubtree() noexcept;

    OrgNodeKind kind_;
    std::shared_ptr<void> record_;
};

// The plain text of a list of nodes: text values, code and verbatim values
// each followed by its postBlank in spaces, and for every other node the plain
// text of its children followed by its postBlank in spaces. A negative
// postBlank counts as none. A text that would pass 256 MiB (a hostile tree's
// counts reach 2^63 - 1) throws OrgError::malformedTree
// "plainText: text exceeds 256 MiB" before it grows further.
std::string plainText(std::span<const OrgNode> nodes);

} // namespace voxlet::org
