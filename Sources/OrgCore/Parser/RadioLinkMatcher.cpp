/*
 * Finds which radio target matches at a position of a text and where that match ends. The
 * constructor merges the targets into one trie, whose nodes hold the lowest target index at or
 * below them. match() first walks the trie to pick the winner, the lowest index that fits, then
 * backtracks over that target alone for the end. Both steps write to scratch members although they
 * are const, so one matcher serves one call at a time.
 */
#include "OrgCore/Parser/detail/RadioLinkMatcher.hpp"

#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"

#include <algorithm>
#include <unordered_map>

namespace voxlet::org {

namespace {

// Keys stay distinct only while both numbers fit in 32 bits: (2, 5) gives 0x200000005.
std::uint64_t pairKey(std::size_t high, std::size_t low) {
    return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint32_t>(low);
}

// The end test comes first, so s[q] is not read past the text.
bool boundaryAt(const ScalarSlice& s, std::size_t q) { return q == s.count() || isRadioBoundary(s[q]); }

} // namespace

RadioLinkMatcher::RadioLinkMatcher(std::vector<RadioTarget> targets) : targets_(std::move(targets)) {
    struct PendingEdge {
        std::uint32_t node;
        char32_t scalar;
        std::uint32_t child;
    };
    std::vector<PendingEdge> pending;
    std::vector<std::uint32_t> parent{none};
    std::unordered_map<std::uint64_t, std::uint32_t> literal;
    nodes_.emplace_back();
    // Growing nodes_ may move its elements, so nodes are handed round as indexes and looked up
    // again after each call.
    const auto newChild = [&](std::uint32_t of) {
        const auto child = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        parent.push_back(of);
        return child;
    };
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        std::uint32_t v = 0;
        for (const auto& item : targets_[i].items) {
            if (item.whitespaceRun) {
                if (nodes_[v].whitespaceChild == none) {
                    const auto child = newChild(v);
                    nodes_[child].afterWhitespaceRun = true;
                    nodes_[v].whitespaceChild = child;
                }
                v = nodes_[v].whitespaceChild;
                continue;
            }
            const auto [at, inserted] = literal.try_emplace(pairKey(v, item.scalar), 0);
            if (inserted) {
                at->second = newChild(v);
                pending.push_back({v, item.scalar, at->second});
            }
            v = at->second;
        }
        // Targets with the same items match alike; the earliest decides.
        if (nodes_[v].target == none) nodes_[v].target = static_cast<std::uint32_t>(i);
    }
    // Puts a node's edges side by side in ascending scalar order, which firstEdge, edgeCount and
    // the binary search in literalChild rely on.
    std::sort(pending.begin(), pending.end(), [](const PendingEdge& a, const PendingEdge& b) {
        return a.node != b.node ? a.node < b.node : a.scalar < b.scalar;
    });
    edges_.reserve(pending.size());
    for (const auto& e : pending) {
        auto& node = nodes_[e.node];
        if (node.edgeCount == 0) node.firstEdge = static_cast<std::uint32_t>(edges_.size());
        ++node.edgeCount;
        edges_.push_back({e.scalar, e.child});
    }
    // Children come after their parents.
    for (std::size_t v = nodes_.size(); v-- > 0;) {
        auto& node = nodes_[v];
        // With "ab" as target 0 and "a" as target 1, the node after a has target 1 but
        // subtreeFirst 0, so a walk that has found 1 still goes on.
        node.subtreeFirst = std::min(node.subtreeFirst, node.target);
        if (parent[v] != none) {
            auto& up = nodes_[parent[v]].subtreeFirst;
            up = std::min(up, node.subtreeFirst);
        }
    }
    // One stamp per node, compared with step_, which spares a clearing pass at each scalar.
    seenAt_.assign(nodes_.size(), 0);
}

std::uint32_t RadioLinkMatcher::literalChild(std::uint32_t node, char32_t canon) const {
    const auto& n = nodes_[node];
    const Edge* first = edges_.data() + n.firstEdge;
    const Edge* last = first + n.edgeCount;
    const Edge* at = std::lower_bound(first, last, canon, [](const Edge& e, char32_t c) { return e.scalar < c; });
    return at != last && at->scalar == canon ? at->child : none;
}

// Follows all trie paths at once, one scalar a round, and drops those that cannot lead to an index
// below best. A longer match found later replaces best only if its index is lower.
std::optional<std::uint32_t> RadioLinkMatcher::earliestTarget(const ScalarSlice& s, std::size_t p) const {
    const std::size_t n = s.count();
    std::uint32_t best = none;
    // A target without items ends at the root and matches the empty stretch at p.
    if (nodes_[0].target != none && boundaryAt(s, p)) best = nodes_[0].target;
    alive_.assign(1, 0);
    for (std::size_t q = p; q < n && !alive_.empty(); ++q) {
        const char32_t c = s[q];
        const char32_t canon = radioCanon(c);
        const bool blank = isBorderWhitespace(c);
        int boundaryAfter = -1;  // worked out when a target ends here
        ++step_;
        next_.clear();
        // Two live nodes may lead to the same one; the stamp lets it into next_ once.
        const auto reach = [&](std::uint32_t v) {
            if (seenAt_[v] == step_) return;
            seenAt_[v] = step_;
            const auto& node = nodes_[v];
            if (node.subtreeFirst >= best) return;
            next_.push_back(v);
            if (node.target < best) {
                if (boundaryAfter < 0) boundaryAfter = boundaryAt(s, q + 1) ? 1 : 0;
                if (boundaryAfter == 1) best = node.target;
            }
        };
        for (const std::uint32_t v : alive_) {
            const auto& node = nodes_[v];
            // best may have fallen since this node was queued.
            if (node.subtreeFirst >= best) continue;
            if (node.edgeCount != 0) {
                if (const auto child = literalChild(v, canon); child != none) reach(child);
            }
            // A blank may be a literal, open a run or lengthen the current one, so these ways are
            // tried beside the literal edge.
            if (blank) {
                if (node.whitespaceChild != none) reach(node.whitespaceChild);
                if (node.afterWhitespaceRun) reach(v);
            }
        }
        std::swap(alive_, next_);
    }
    if (best == none) return std::nullopt;
    return best;
}

// Searches depth first, longest blank runs first. For the target "a " in "a  b", the run takes
// both blanks; if b is no boundary, one blank is given back and the end is tried before the
// second.
std::optional<std::size_t> RadioLinkMatcher::targetEnd(const RadioTarget& target, const ScalarSlice& s,
                                                       std::size_t p) const {
    const auto& items = target.items;
    const std::size_t n = s.count();
    // Frames and failed pairs hold items of one target and positions of one text, so nothing may
    // carry over from an earlier call.
    frames_.clear();
    // Clearing costs the bucket count: after one large search, start afresh
    // rather than pay for its buckets at every later link.
    if (failed_.bucket_count() > 1024) {
        failed_ = {};
    } else {
        failed_.clear();
    }
    std::size_t k = 0;
    std::size_t q = p;
    for (;;) {
        // Go forward from (k, q).
        const std::size_t entryItem = k;
        const std::size_t entryPosition = q;
        bool matched = false;
        // Runs of different lengths can hand over at the same place.
        const bool knownToFail = k != 0 && failed_.count(pairKey(k, q)) != 0;
        while (!knownToFail) {
            if (k == items.size()) {
                matched = boundaryAt(s, q);
                break;
            }
            const auto& item = items[k];
            if (!item.whitespaceRun) {
                if (q < n && radioCanon(s[q]) == item.scalar) {
                    ++k;
                    ++q;
                    continue;
                }
                break;
            }
            if (failed_.count(pairKey(k, q)) != 0) break;
            std::size_t run = 0;
            while (q + run < n && isBorderWhitespace(s[q + run])) ++run;
            if (run == 0) break;
            // nextRun is the next shorter length to try. At 0 the frame is used up, since a run
            // needs at least one blank.
            frames_.push_back({k, q, run - 1});
            ++k;
            q += run;
            if (failed_.count(pairKey(k, q)) != 0) break;
        }
        if (matched) return q;
        // Marked before the shorter runs of frames pushed since entry are tried. Those resume at
        // later items, so this pair is not looked up until they are used up too.
        failed_.insert(pairKey(entryItem, entryPosition));
        // Give back one blank of the innermost run that still has one.
        for (;;) {
            if (frames_.empty()) return std::nullopt;
            auto& frame = frames_.back();
            if (frame.nextRun >= 1) {
                k = frame.item + 1;
                q = frame.position + frame.nextRun;
                --frame.nextRun;
                break;
            }
            // Each length of this run has failed, so its item cannot match from this position
            // either.
            failed_.insert(pairKey(frame.item, frame.position));
            frames_.pop_back();
        }
    }
}

// The result is the position just past the link, which may equal p for a target without items.
std::optional<std::size_t> RadioLinkMatcher::match(const ScalarSlice& s, std::size_t p) const {
    if (targets_.empty()) return std::nullopt;
    const auto winner = earliestTarget(s, p);
    if (!winner) return std::nullopt;
    return targetEnd(targets_[*winner], s, p);
}

} // namespace voxlet::org
