#pragma once

// The few places where the parser builds tree values whose shape is more
// than plain fields: table flavours and footnote references; and the lists
// of nodes under construction.

#include "OrgCore/Tree/OrgAffiliated.hpp"
#include "OrgCore/Tree/OrgNode.hpp"

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace voxlet::org::detail {

inline void setFootnoteInline(OrgFootnoteReference& ref, bool isInline) { ref.inline_ = isInline; }

inline OrgTable::Flavour tableElFlavour(std::string value) { return OrgTable::TableElFlavour{std::move(value)}; }
inline OrgTable::Flavour orgTableFlavour(std::vector<OrgTableRow> rows) { return OrgTable::OrgFlavour{std::move(rows)}; }

// A list of nodes under construction, kept on this thread's stack of such
// lists: a list made while another is open sits above it and is gone
// before the other grows again. The list is handed on in one vector of its
// exact size, so it costs one block whatever its length and never grows by
// doubling. A list left by a refusal leaves the stack as it found it; the
// outermost gives back what a long list made the stack hold.
class PendingNodes {
public:
    PendingNodes() : stack_(stack()), base_(stack_.size()) {}
    ~PendingNodes() {
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base_), stack_.end());
        if (base_ == 0 && stack_.capacity() > 4096) std::vector<OrgNode>().swap(stack_);
    }
    PendingNodes(const PendingNodes&) = delete;
    PendingNodes& operator=(const PendingNodes&) = delete;

    bool empty() const { return stack_.size() == base_; }
    OrgNode& back() { return stack_.back(); }
    template <class... Args>
    void emplace_back(Args&&... args) {
        stack_.emplace_back(std::forward<Args>(args)...);
    }
    // The nodes, which leave the list.
    std::vector<OrgNode> take() {
        const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base_);
        std::vector<OrgNode> nodes(std::make_move_iterator(first), std::make_move_iterator(stack_.end()));
        stack_.erase(first, stack_.end());
        return nodes;
    }

private:
    static std::vector<OrgNode>& stack() {
        thread_local std::vector<OrgNode> nodes;
        return nodes;
    }
    std::vector<OrgNode>& stack_;
    std::size_t base_;
};

} // namespace voxlet::org::detail
