/*
 * Gathers distinct radio target texts while recording is on and compiles them into folded scalars
 * and whitespace runs, in the order of preference that RadioLinkMatcher reads from their indexes.
 */
#include "OrgCore/Parser/detail/RadioTarget.hpp"

#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"

#include <algorithm>

namespace voxlet::org {

void RadioTargetCollector::record(std::u32string_view raw) {
    if (!recording_) return;
    std::u32string text(raw);
    if (seen_.insert(text).second) values_.push_back(std::move(text));
}

RadioTarget::RadioTarget(std::u32string_view raw) {
    for (char32_t c : raw) {
        if (c == U' ') {
            // Neighbouring spaces become one run, so "a  b" gives three items; a tab stays a
            // literal.
            if (items.empty() || !items.back().whitespaceRun) items.push_back(Item{true, 0});
        } else {
            items.push_back(Item{false, radioCanon(c)});
        }
    }
}

std::vector<RadioTarget> RadioTarget::compile(const std::vector<std::u32string>& values) {
    std::vector<const std::u32string*> sorted;
    sorted.reserve(values.size());
    for (const auto& v : values) sorted.push_back(&v);
    // Length is that of the raw text, repeated spaces included; equal lengths keep their input
    // order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::u32string* a, const std::u32string* b) { return a->size() > b->size(); });
    std::vector<RadioTarget> out;
    out.reserve(sorted.size());
    for (const auto* v : sorted) out.emplace_back(*v);
    return out;
}

} // namespace voxlet::org
