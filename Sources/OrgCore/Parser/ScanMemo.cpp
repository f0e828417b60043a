/*
 * Answers bracket, semicolon and parenthesis lookups on the text s_ without rescanning it for
 * repeated questions. The first two fill a table in one pass when first asked, and the third keeps
 * its latest answer. The text must therefore stay the same between calls.
 */
#include "OrgCore/Parser/detail/OrgObjectGrammar.hpp"

#include <vector>

namespace voxlet::org {

using namespace detail;

std::optional<std::size_t> ScanMemo::closerOf(std::size_t p) {
    const char32_t open = s_[p];
    const int which = open == U'[' ? 0 : open == U'{' ? 1 : open == U'(' ? 2 : -1;
    if (which < 0) return std::nullopt;
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    auto& table = closers_[which];
    if (!built_[which]) {
        built_[which] = true;
        const char32_t close = which == 0 ? U']' : which == 1 ? U'}' : U')';
        table.assign(s_.count(), none);
        std::vector<std::uint32_t> stack;
        for (std::size_t i = 0; i < s_.count(); ++i) {
            if (s_[i] == open) {
                stack.push_back(static_cast<std::uint32_t>(i));
            } else if (s_[i] == close && !stack.empty()) {
                // A closer takes the nearest open bracket of its own kind: "[a[b]" pairs 2 with 4
                // and leaves 0 without a partner.
                table[stack.back()] = static_cast<std::uint32_t>(i);
                stack.pop_back();
            }
        }
    }
    if (table[p] == none) return std::nullopt;
    return table[p];
}

// q must be below s_.count(). In "a;b", 0 gives npos and 2 gives 1.
std::size_t ScanMemo::lastSemicolonAtOrBefore(std::size_t q) {
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    if (!semicolonsBuilt_) {
        semicolonsBuilt_ = true;
        semicolons_.resize(s_.count());
        std::uint32_t last = none;
        for (std::size_t i = 0; i < s_.count(); ++i) {
            if (s_[i] == U';') last = static_cast<std::uint32_t>(i);
            semicolons_[i] = last;
        }
    }
    const std::uint32_t v = semicolons_[q];
    return v == none ? std::string::npos : v;
}

// The result is 0 when no parenthesis closes earlier; "(a)b" asked at 4 gives 3.
std::size_t ScanMemo::afterLastParenBefore(std::size_t before) {
    if (before != parenQuery_) {
        std::size_t paren = before;
        while (paren > 0 && s_[paren - 1] != U')') --paren;
        parenQuery_ = before;
        parenAnswer_ = paren;
    }
    return parenAnswer_;
}

} // namespace voxlet::org
