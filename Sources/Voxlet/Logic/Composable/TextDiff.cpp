#include "Voxlet/Logic/Composable/TextDiff.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace voxlet::app {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void appendLines(std::string& out, std::string_view mark, const std::vector<std::string_view>& lines) {
    for (std::string_view line : lines) {
        out += mark;
        out += line;
        out += '\n';
    }
}

} // namespace

std::string textDiff(std::string_view expected, std::string_view actual) {
    const auto a = splitLines(expected);
    const auto b = splitLines(actual);
    std::string out;
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n * m > 4'000'000) {
        appendLines(out, "- ", a);
        appendLines(out, "+ ", b);
        return out;
    }
    // Longest common subsequence from the back, then one walk forward.
    std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            out += "  ";
            out += a[i++];
            ++j;
        } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
            out += "- ";
            out += a[i++];
        } else {
            out += "+ ";
            out += b[j++];
        }
        out += '\n';
    }
    return out;
}

} // namespace voxlet::app
