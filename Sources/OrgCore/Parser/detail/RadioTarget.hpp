#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace voxlet::org {

// Radio-target texts met while scanning objects, each kept once, in the order
// of first appearance. One per pass, shared by every sub-parser of the pass.
class RadioTargetCollector {
public:
    // A collector that does not record keeps nothing (the second pass, which
    // knows its targets already, needs none of what it meets).
    RadioTargetCollector() = default;
    explicit RadioTargetCollector(bool recording) : recording_(recording) {}
    void record(std::u32string_view raw);
    const std::vector<std::u32string>& values() const { return values_; }

private:
    std::vector<std::u32string> values_;
    std::unordered_set<std::u32string> seen_;
    bool recording_ = true;
};

// A compiled radio target: literal scalars (folded by radioCanon) and runs
// of white space.
struct RadioTarget {
    struct Item {
        bool whitespaceRun = false;
        char32_t scalar = 0;
        friend bool operator==(const Item& a, const Item& b) {
            return a.whitespaceRun == b.whitespaceRun && (a.whitespaceRun || a.scalar == b.scalar);
        }
    };
    std::vector<Item> items;

    explicit RadioTarget(std::u32string_view raw);
    // Longest first; equal lengths keep their document order.
    static std::vector<RadioTarget> compile(const std::vector<std::u32string>& values);
};

} // namespace voxlet::org
