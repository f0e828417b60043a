/*
 * Decides whether a text is HTML or Org by looking at its lines from the top, each trimmed of
 * spaces and tabs. The HTML test is settled by the first line that is not blank; the Org test
 * reads on until a line has a form it takes as proof of Org, passing over fenced blocks. A fence
 * found by `fenceOpener` is carried from line to line and handed to `closesFence` to find its end.
 * The normalize pipeline asks about HTML first, and about Org only when that answer is no.
 */
#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace voxlet::TextNormalizer {

namespace {

using namespace text_detail;

// Lower case throughout and matched byte for byte, so a name is lowered before it is looked up.
// Were there fewer names than the size says, the rest would be empty, sort before "ul" and fail
// the assertion below.
constexpr std::array<std::string_view, 41> kBlockHTMLTags{
    "address", "article", "aside", "blockquote", "body", "br", "caption", "dd", "details", "div", "dl",
    "dt", "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr",
    "html", "li", "main", "nav", "ol", "p", "pre", "section", "summary", "table", "tbody", "td", "tfoot",
    "th", "thead", "tr", "ul",
};
// Asked once per element of every page: a binary search, so kept in order.
static_assert(std::is_sorted(kBlockHTMLTags.begin(), kBlockHTMLTags.end()));

bool isLetterOrDigit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

bool isOrgTagCharacter(char32_t c) { return isLetterOrDigit(c) || c == '_' || c == '@' || c == '#' || c == '%'; }

// The run of letters and digits at the start.
std::string_view leadingName(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        // Digits count too, so "h1>" gives "h1"; a text starting with "!" or "/" gives an empty
        // name.
        const UTF8Step step = decodeUTF8At(text, end);
        if (!isLetterOrDigit(step.scalar)) break;
        end += step.length;
    }
    return text.substr(0, end);
}

// Only spaces part words here: a tab stays inside the word it touches.
std::string_view lastWord(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    std::size_t start = end;
    while (start > 0 && text[start - 1] != ' ') --start;
    return text.substr(start, end - start);
}

} // namespace

bool isBlockHTMLTag(std::string_view lowerName) {
    return std::binary_search(kBlockHTMLTags.begin(), kBlockHTMLTags.end(), lowerName);
}

// Peels off quote marks with the blanks around them: "> > | a |" gives "| a |".
std::string_view tableContent(std::string_view line) {
    std::string_view content = trimmedSpacesAndTabs(line);
    while (!content.empty() && content.front() == '>') content = trimmedSpacesAndTabs(content.substr(1));
    return content;
}

std::optional<Fence> fenceOpener(std::string_view content) {
    if (content.empty() || (content.front() != '`' && content.front() != '~')) return std::nullopt;
    const char marker = content.front();
    // A line of nothing but marks has no other character to find; the minimum turns that npos into
    // the line's length.
    const std::size_t run = std::min(content.find_first_not_of(marker), content.size());
    if (run < 3) return std::nullopt;
    return Fence{marker, run};
}

// The same mark, at least as many times as in the opener, and only blanks after it: a fence of
// four is closed by four or five marks, not by three, nor by four with a word behind them.
bool closesFence(std::string_view content, Fence fence) {
    const std::size_t run = std::min(content.find_first_not_of(fence.marker), content.size());
    if (run < fence.count || run < 1) return false;
    return trimmedSpacesAndTabs(content.substr(run)).empty();
}

bool isOrgPlanningLine(std::string_view line) {
    return line.starts_with("SCHEDULED:") || line.starts_with("DEADLINE:") || line.starts_with("CLOSED:");
}

// For "** Plan :work:home:" there are 2 stars, the last word is ":work:home:" and the inner part
// "work:home" holds only tag characters and colons, so it passes.
bool isOrgTaggedHeading(std::string_view line) {
    const std::size_t stars = std::min(line.find_first_not_of('*'), line.size());
    if (stars < 1 || stars > 8 || stars == line.size()) return false;
    // The blank after the stars keeps emphasis such as "**bold**" out.
    if (!isWhiteSpace(decodeUTF8At(line, stars).scalar)) return false;
    const std::string_view rest = trimmedSpacesAndTabs(line.substr(stars));
    if (rest.empty() || rest.back() != ':') return false;
    const std::string_view word = lastWord(rest);
    // Rules out ":" and "::"; for a lone colon the length taken below would wrap around.
    if (word.size() <= 2 || word.front() != ':') return false;
    const std::string_view inner = word.substr(1, word.size() - 2);
    // Stays false for ":::", whose inner part is just a colon.
    bool anyTag = false;
    for (std::size_t offset = 0; offset < inner.size();) {
        const UTF8Step step = decodeUTF8At(inner, offset);
        if (step.scalar != ':') {
            if (!isOrgTagCharacter(step.scalar)) return false;
            anyTag = true;
        }
        offset += step.length;
    }
    return anyTag;
}

namespace {

// Both tests read the lines from the top and mostly stop early.
template <typename Lines>
bool detectsHTML(const Lines& lines) {
    for (std::string_view raw : lines) {
        const std::string_view line = trimmedSpacesAndTabs(raw);
        if (line.empty()) continue;
        // The tag must close on the line it opens on.
        if (line.front() != '<' || line.find('>') == std::string_view::npos) return false;
        // Asked before the name is read, which would be empty because of the "!".
        if (startsWithNoCase(line, "<!DOCTYPE")) return true;
        if (line.size() > 1 && line[1] == '/') return false;
        const std::string name = asciiLower(leadingName(line.substr(1)));
        return !name.empty() && isBlockHTMLTag(name);
    }
    return false;
}

template <typename Lines>
bool detectsOrg(const Lines& lines) {
    std::optional<Fence> fence;
    for (std::string_view raw : lines) {
        const std::string_view line = trimmedSpacesAndTabs(raw);
        if (fence) {
            // The closing line is used up as well, so it can't open a new fence. A fence that is
            // never closed hides all lines after it.
            if (closesFence(line, *fence)) fence.reset();
            continue;
        }
        if ((fence = fenceOpener(line))) continue;
        if (line.starts_with("#+")) return true;
        // Drawer names must fill the line, in either letter case; the planning words below match
        // only in capitals and only at the start.
        if (equalsNoCase(line, ":PROPERTIES:") || equalsNoCase(line, ":LOGBOOK:") || equalsNoCase(line, ":CLOCK:") ||
            equalsNoCase(line, ":END:")) {
            return true;
        }
        if (isOrgPlanningLine(line)) return true;
        if (line.starts_with("[fn:") && line.find(']') != std::string_view::npos) return true;
        if (isOrgTaggedHeading(line)) return true;
    }
    return false;
}

} // namespace

bool isHTMLDocument(const std::vector<std::string_view>& lines) { return detectsHTML(lines); }
bool isHTMLDocument(std::string_view text) { return detectsHTML(eachLine(text)); }
bool isOrgDocument(const std::vector<std::string_view>& lines) { return detectsOrg(lines); }
bool isOrgDocument(std::string_view text) { return detectsOrg(eachLine(text)); }

} // namespace voxlet::TextNormalizer
