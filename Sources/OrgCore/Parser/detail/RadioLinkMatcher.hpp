#pragma once

#include "OrgCore/Parser/detail/RadioTarget.hpp"
#include "OrgCore/Parser/detail/ScalarSlice.hpp"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace voxlet::org {

// Finds the radio link that starts at a position, for all compiled targets in
// one walk over the text.
//
// The answer is defined target by target: the first target in compiled order
// that matches wins, and its end is the one a depth-first match finds when
// each white-space run first takes all the blanks it can and then gives them
// back one at a time. Done literally, that backtracks exponentially once a
// target mixes runs with literal blanks (tabs), recurses once per item and
// tries every target at every position. Here the targets share a trie whose
// white-space-run edges consume one or more blanks, the text is read once
// from the position while any trie node is still alive, and the earliest
// target whose node is alive at a boundary is the winner; only its end is
// then worked out, depth-first without recursion and remembering failed
// (item, position) pairs, so each pair is tried once.
//
// One matcher serves one parse on one thread: the scratch space is reused
// from call to call.
class RadioLinkMatcher {
public:
    RadioLinkMatcher() = default;
    // `targets` in compiled order (longest first).
    explicit RadioLinkMatcher(std::vector<RadioTarget> targets);

    bool empty() const { return targets_.empty(); }
    const std::vector<RadioTarget>& targets() const { return targets_; }

    // The end of the radio link starting at p, or none.
    std::optional<std::size_t> match(const ScalarSlice& s, std::size_t p) const;

private:
    static constexpr std::uint32_t none = UINT32_MAX;
    struct Node {
        std::uint32_t firstEdge = 0;
        std::uint32_t edgeCount = 0;
        std::uint32_t whitespaceChild = none;
        std::uint32_t target = none;      // earliest target ending here
        std::uint32_t subtreeFirst = none;  // earliest target ending here or below
        bool afterWhitespaceRun = false;  // more blanks keep the run going
    };
    struct Edge {
        char32_t scalar;
        std::uint32_t child;
    };

    std::uint32_t literalChild(std::uint32_t node, char32_t canon) const;
    std::optional<std::uint32_t> earliestTarget(const ScalarSlice& s, std::size_t p) const;
    std::optional<std::size_t> targetEnd(const RadioTarget& target, const ScalarSlice& s, std::size_t p) const;

    std::vector<RadioTarget> targets_;
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;

    // Scratch of one call.
    struct Frame {
        std::size_t item;
        std::size_t position;
        std::size_t nextRun;  // the next run length to give back to, 0 when none is left
    };
    mutable std::vector<std::uint32_t> alive_;
    mutable std::vector<std::uint32_t> next_;
    mutable std::vector<std::uint64_t> seenAt_;
    mutable std::uint64_t step_ = 0;
    mutable std::vector<Frame> frames_;
    mutable std::unordered_set<std::uint64_t> failed_;
};

} // namespace voxlet::org
