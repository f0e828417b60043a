#include "VoxletCore/Text/detail/TextGuards.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace voxlet::text_detail {

namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isTagNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isTagNameChar(char c) { return isTagNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == ':'; }

// Elements that never stay open: void elements, and those the parser closes
// by themselves when a sibling of their kind (or their parent's end) comes.
constexpr std::array<std::string_view, 32> kNonNesting{
    "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr",
    "keygen", "p", "li", "dt", "dd", "td", "th", "tr", "thead", "tbody", "tfoot", "option", "optgroup", "rb", "rt",
    "rp", "colgroup", "caption",
};
// Elements whose content is raw text, where "<" opens nothing.
constexpr std::array<std::string_view, 9> kRawText{
    "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext",
};

bool contains(const auto& set, std::string_view name) { return std::find(set.begin(), set.end(), name) != set.end(); }

// The position after the first case-insensitive "</name" at or after `from`.
std::size_t findClosingTag(std::string_view html, std::size_t from, std::string_view name) {
    while (true) {
        const std::size_t open = html.find("</", from);
        if (open == std::string_view::npos) return html.size();
        std::size_t i = 0;
        while (i < name.size() && open + 2 + i < html.size() && lowerASCII(html[open + 2 + i]) == name[i]) ++i;
        if (i == name.size()) return open + 2 + name.size();
        from = open + 2;
    }
}

// How many block-container markers open the line at `offset`; the scan stops
// at the bound, so a line costs no more than its markers.
std::size_t leadingContainerMarkers(std::string_view text, std::size_t offset) {
    std::size_t markers = 0;
    while (offset < text.size() && markers <= kMaxMarkdownLineNesting) {
        while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t')) ++offset;
        if (offset >= text.size()) break;
        const char c = text[offset];
        if (c == '>') {
            ++offset;
        } else if ((c == '-' || c == '*' || c == '+') && offset + 1 < text.size() &&
                   (text[offset + 1] == ' ' || text[offset + 1] == '\t')) {
            offset += 2;
        } else if (c >= '0' && c <= '9') {
            std::size_t end = offset;
            while (end < text.size() && end - offset < 9 && text[end] >= '0' && text[end] <= '9') ++end;
            if (end + 1 >= text.size() || (text[end] != '.' && text[end] != ')') ||
                (text[end + 1] != ' ' && text[end + 1] != '\t')) {
                break;
            }
            offset = end + 2;
        } else {
            break;
        }
        ++markers;
    }
    return markers;
}

} // namespace

bool markdownFitsParser(std::string_view text) noexcept {
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        if (leadingContainerMarkers(text, lineStart) > kMaxMarkdownLineNesting) return false;
        const std::size_t end = text.find('\n', lineStart);
        if (end == std::string_view::npos) break;
        lineStart = end + 1;
    }
    std::size_t bracketsInBlock = 0;
    std::size_t pipesInLine = 0;
    bool lineBlank = true;
    for (const char c : text) {
        switch (c) {
        case '\n':
            if (lineBlank) bracketsInBlock = 0;
            pipesInLine = 0;
            lineBlank = true;
            continue;
        case ' ': case '\t': case '\r':
            continue;
        case '[':
            if (++bracketsInBlock > kMaxMarkdownBracketsPerBlock) return false;
            break;
        case '|':
            if (++pipesInLine > kMaxMarkdownPipesPerLine) return false;
            break;
        default:
            break;
        }
        lineBlank = false;
    }
    return true;
}

bool htmlFitsParser(std::string_view html) noexcept {
    std::size_t depth = 0;
    std::size_t offset = 0;
    std::string name;
    while (offset < html.size()) {
        const std::size_t open = html.find('<', offset);
        if (open == std::string_view::npos || open + 1 >= html.size()) return true;
        if (html.substr(open, 4) == "<!--") {
            const std::size_t end = html.find("-->", open + 4);
            if (end == std::string_view::npos) return true;
            offset = end + 3;
            continue;
        }
        const bool closing = html[open + 1] == '/';
        const std::size_t nameStart = open + (closing ? 2 : 1);
        if (nameStart >= html.size() || !isTagNameStart(html[nameStart])) {
            offset = open + 1;
            continue;
        }
        std::size_t nameEnd = nameStart;
        name.clear();
        while (nameEnd < html.size() && isTagNameChar(html[nameEnd])) name.push_back(lowerASCII(html[nameEnd++]));
        const std::size_t close = html.find('>', nameEnd);
        if (close == std::string_view::npos) return true;
        offset = close + 1;
        if (closing) {
            if (!contains(kNonNesting, name) && depth > 0) --depth;
            continue;
        }
        if (contains(kRawText, name)) {
            offset = findClosingTag(html, offset, name);
            continue;
        }
        const bool selfClosing = close > 0 && html[close - 1] == '/';
        if (selfClosing || contains(kNonNesting, name)) continue;
        if (++depth > kMaxHTMLOpenDepth) return false;
    }
    return true;
}

} // namespace voxlet::text_detail
