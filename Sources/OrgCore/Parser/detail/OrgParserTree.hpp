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

// A list of nodes (or items) under construction, kept on this thread's stack of such
// lists: a list made while another is open sits above it and is gone
// before the other grows again. The list is handed on in one vector of its
// exact size, so it costs one block whatever its length and never grows by
// doubling. A list left by a refusal leaves the stack as it found it; the
// outermost gives back what a long list made the stack hold.
template <class T>
class PendingList {
public:
    PendingList() : stack_(stack()), base_(stack_.size()) {}
    ~PendingList() {
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base_), stack_.end());
        if (base_ == 0 && stack_.capacity() > 4096) std::vector<T>().swap(stack_);
    }
    PendingList(const PendingList&) = delete;
    PendingList& operator=(const PendingList&) = delete;

    bool empty() const { return stack_.size() == base_; }
    T& back() { return stack_.back(); }
    template <class... Args>
    void emplace_back(Args&&... args) {
        stack_.emplace_back(std::forward<Args>(args)...);
    }
    // The elements, which leave the list.
    std::vector<T> take() {
        const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base_);
        std::vector<T> elements(std::make_move_iterator(first), std::make_move_iterator(stack_.end()));
        stack_.erase(first, stack_.end());
        return elements;
    }

private:
    static std::vector<T>& stack() {
        thread_local std::vector<T> elements;
        return elements;
    }
    std::vector<T>& stack_;
    std::size_t base_;
};
using PendingNodes = PendingList<OrgNode>;

} // namespace voxlet::org::detail
