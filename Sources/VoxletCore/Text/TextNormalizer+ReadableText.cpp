/*
 * Turns text with Org, Markdown and HTML markup into plain lines fit for reading aloud.
 * readableBlockText walks the lines once: it skips drawers, comment blocks, fences and block
 * markers, folds a run of ">" lines into one sentence, and sends the remaining lines through the
 * link, HTML, Org tag and prefix steps, where each step reads the output of the one before.
 * Emphasis marks are a separate pass, stripInlineMarkup, which readableBlockText does not call.
 * The steps share no state, and a construct that is not recognised or not closed mostly keeps its
 * text instead of losing it.
 */
#include "VoxletCore/Text/TextNormalizer.hpp"

#include "Base/UTF8.hpp"
#include "VoxletCore/Text/detail/TextLines.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace voxlet::TextNormalizer {

namespace {

using namespace text_detail;

// strippedOrgDirective upper-cases the key before it searches here, so entries must be in upper
// case. A key that is not listed, such as TITLE, has its value spoken.
constexpr std::array<std::string_view, 19> kDroppedOrgKeywords{
    "ATTR_HTML", "ATTR_LATEX", "ATTR_ORG", "BIND", "HTML", "HTML_HEAD", "INCLUDE", "LATEX", "LATEX_HEADER", "MACRO",
    "NAME", "OPTIONS", "PLOT", "PROPERTY", "RESULTS", "SETUPFILE", "STARTUP", "TBLFM", "TOC",
};

// Compared with a lower-cased name. These tags vanish without leaving a space, so a "2" wrapped in
// sub tags inside "H2O" still reads as one word; block tags leave a space instead.
constexpr std::array<std::string_view, 25> kInlineHTMLTags{
    "a", "abbr", "b", "cite", "code", "del", "dfn", "em", "i", "img", "ins", "kbd", "mark",
    "q", "s", "samp", "small", "span", "strong", "sub", "sup", "time", "u", "var", "wbr",
};

struct NamedEntity {
    std::string_view name;
    std::string_view text;
};
// The lookup lower-cases the written name first, so entries must be in lower case.
constexpr std::array<NamedEntity, 23> kNamedEntities{{
    {"amp", "&"}, {"apos", "'"}, {"bull", "\u2022"}, {"copy", "\u00A9"}, {"deg", "\u00B0"},
    {"divide", "\u00F7"}, {"gt", ">"}, {"hellip", "\u2026"}, {"ldquo", "\u201C"}, {"lsquo", "\u2018"},
    {"lt", "<"}, {"mdash", "\u2014"}, {"middot", "\u00B7"}, {"minus", "\u2212"}, {"nbsp", " "},
    {"ndash", "\u2013"}, {"plusmn", "\u00B1"}, {"quot", "\""}, {"rdquo", "\u201D"}, {"reg", "\u00AE"},
    {"rsquo", "\u2019"}, {"times", "\u00D7"}, {"trade", "\u2122"},
}};

// Tried in this order, each over the result of the last: "**_word_**" loses its stars first, which
// leaves "_word_" for the "_" turn near the end.
constexpr std::array<std::string_view, 9> kInlineMarkers{"**", "__", "~~", "``", "`", "=", "~", "*", "_"};

bool isClosingPunctuation(char32_t c) { return isSentenceEnd(c); }

// "Title" becomes "Title.", while text that already ends a sentence is left alone. Empty text
// stays empty, so a line with nothing to say does not turn into a lone full stop.
std::string withClosingPunctuation(std::string text) {
    if (!text.empty() && !isClosingPunctuation(lastScalar(text))) text.push_back('.');
    return text;
}

bool startsWithWhiteSpaceAt(std::string_view text, std::size_t offset) {
    return offset < text.size() && isWhiteSpace(decodeUTF8At(text, offset).scalar);
}

// Only the start is tested, so an opener that carries a language name counts as well as a bare
// closing line.
bool isFenceMarker(std::string_view content) {
    if (content.size() < 3) return false;
    return content.starts_with("```") || content.starts_with("~~~");
}

// The scalar that ends just before `end`.
char32_t scalarBefore(std::string_view text, std::size_t end) {
    // `end` must be at least 1 or this subtraction wraps; strippingWrapped checks for an opening
    // at 0 before it calls. UTF-8 continuation bytes have 10 as their top two bits, so stepping
    // back over them lands on the lead byte.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return decodeUTF8At(text, start).scalar;
}

// May a stripped marker pair touch this character from outside?
bool isMarkerBoundary(char32_t c) {
    // The marker characters are punctuation or symbols themselves and would pass the category test
    // below, so they are ruled out first.
    if (c == '*' || c == '_' || c == '~' || c == '`' || c == '=') return false;
    if (isWhiteSpace(c)) return true;
    const uint32_t mask = U_MASK(u_charType(static_cast<UChar32>(c)));
    // Brackets, commas and quotes may touch a pair, letters and digits may not. That is what keeps
    // the underscores in "snake_case_name".
    return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// `end` is the offset just past the semicolon, where the caller goes on reading.
struct EntityMatch {
    std::string replacement;
    std::size_t end;
};

// Takes the part after "#": "65" is read in base 10 and "x41" in base 16, and both give "A".
std::optional<std::string> numericHTMLEntity(std::string_view body) {
    int base = 10;
    if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, base);
    // from_chars reports overflow as an error but stops quietly at the first character that is no
    // digit, so the end pointer must be checked too: "12ab" would otherwise pass as 12.
    if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
    // Zero is refused, as are values above 10FFFF and the surrogates D800 to DFFF, which valid
    // UTF-8 cannot carry. The entity then stays in the text as written.
    if (value == 0 || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    std::string text;
    appendUTF8(text, static_cast<char32_t>(value));
    return text;
}

// Looks from the ampersand for a name closed by ";". Without one, or with an unknown name, the
// result is empty and the caller keeps the "&" as text, so "a & b" comes through unchanged.
std::optional<EntityMatch> decodingHTMLEntity(std::string_view line, std::size_t ampersand) {
    std::size_t cursor = ampersand + 1;
    std::size_t collected = 0;
    while (cursor < line.size()) {
        const char c = line[cursor];
        if (c == ';') {
            const std::string_view name = line.substr(ampersand + 1, collected);
            if (name.empty()) return std::nullopt;
            if (name.front() == '#') {
                auto decoded = numericHTMLEntity(name.substr(1));
                if (!decoded) return std::nullopt;
                return EntityMatch{std::move(*decoded), cursor + 1};
            }
            const std::string lower = asciiLower(name);
            for (const NamedEntity& entity : kNamedEntities) {
                if (entity.name == lower) return EntityMatch{std::string(entity.text), cursor + 1};
            }
            return std::nullopt;
        }
        if (!(isASCIILetter(static_cast<unsigned char>(c)) || isASCIIDigit(static_cast<unsigned char>(c)) || c == '#')) {
            return std::nullopt;
        }
        // Bounds the look-ahead to 31 characters for an ampersand, so one followed by a long run
        // of letters does not cause a scan of the whole line.
        if (++collected > 31) return std::nullopt;
        ++cursor;
    }
    return std::nullopt;
}

std::string_view withoutLinkPrefixes(std::string_view target) {
    // One prefix of each sort is taken off, "file:" first, so "file:#intro" becomes "intro".
    if (target.starts_with("file:")) target.remove_prefix(5);
    if (target.starts_with("#")) target.remove_prefix(1);
    return target;
}

} // namespace

// Expects the text between "<" and ">", without the brackets. An empty result tells the caller
// that this is no known tag and that its "<" is ordinary text.
std::optional<HTMLTagKind> droppableHTMLTagKind(std::string_view tag) {
    if (tag.starts_with("/")) {
        tag.remove_prefix(1);
    } else if (tag.starts_with("!") || tag.starts_with("?")) {
        return HTMLTagKind::inlineTag;
    }
    // A tag name must begin with a letter right after the bracket, so in "x < 3 and y > 2" the
    // stretch between the signs is not taken for a tag.
    if (tag.empty() || !isASCIILetter(static_cast<unsigned char>(tag.front()))) return std::nullopt;
    std::size_t end = 0;
    while (end < tag.size() && end < 16) {
        const UTF8Step step = decodeUTF8At(tag, end);
        // The name ends at the first character that is neither letter nor digit, which cuts off
        // attributes and a closing slash: "br/" gives "br". The test covers letters beyond ASCII
        // so that "b" followed by an accented letter is not read as the tag "b".
        if (u_isalnum(static_cast<UChar32>(step.scalar)) == 0) break;
        end += step.length;
    }
    // No known name is longer than ten letters.
    if (end >= 16) return std::nullopt;
    const std::string name = asciiLower(tag.substr(0, end));
    if (isBlockHTMLTag(name)) return HTMLTagKind::block;
    if (std::find(kInlineHTMLTags.begin(), kInlineHTMLTags.end(), name) != kInlineHTMLTags.end()) {
        return HTMLTagKind::inlineTag;
    }
    return std::nullopt;
}

// Drops known tags and comments and decodes entities in one pass. Decoded text goes straight to
// the result and is not scanned again, so an escaped "<" stays a visible character and cannot
// start a tag.
std::string strippingHTMLTags(std::string_view line) {
    std::string result;
    result.reserve(line.size());
    // The first ">" at or after the cursor, found once and reused until the
    // cursor passes it, so a line of many "<" stays linear.
    std::size_t nextClose = 0;
    bool closeKnown = false;
    std::size_t offset = 0;
    while (offset < line.size()) {
        const char c = line[offset];
        if (c == '&') {
            if (auto entity = decodingHTMLEntity(line, offset)) {
                result += entity->replacement;
                offset = entity->end;
            } else {
                result.push_back('&');
                ++offset;
            }
            continue;
        }
        if (c != '<') {
            result.push_back(c);
            ++offset;
            continue;
        }
        if (line.substr(offset + 1, 3) == "!--") {
            // The search starts past the four opening characters, so the dashes of the opener
            // cannot serve as the closer. An unclosed comment keeps the rest of the line, entities
            // included, exactly as written.
            const std::size_t end = line.find("-->", offset + 4);
            if (end == std::string_view::npos) {
                result.append(line.substr(offset));
                return result;
            }
            offset = end + 3;
            continue;
        }
        if (!closeKnown || nextClose <= offset) {
            nextClose = line.find('>', offset + 1);
            closeKnown = true;
        }
        // With no ">" ahead, no later "<" can be a complete tag either, so the rest is copied in
        // one go.
        if (nextClose == std::string_view::npos) {
            result.append(line.substr(offset));
            return result;
        }
        const auto kind = droppableHTMLTagKind(line.substr(offset + 1, nextClose - offset - 1));
        if (!kind) {
            // Only the "<" is consumed, because a real tag may begin before the same ">". In "a <
            // b<i>c" the first "<" is kept and the tag after "b" is still found and dropped.
            result.push_back('<');
            ++offset;
            continue;
        }
        // Stands in for the break a block tag makes, so that the words on both sides do not run
        // together.
        if (*kind == HTMLTagKind::block) result.push_back(' ');
        offset = nextClose + 1;
    }
    return result;
}

// Keeps the description of a link, or its target when there is no description: "see
// [[file:a.org][notes]] now" becomes "see notes now". A link that is not closed ends the loop, and
// the tail is copied as it stands.
std::string replacingOrgLinks(std::string_view line) {
    std::string result;
    std::size_t offset = 0;
    while (true) {
        const std::size_t open = line.find("[[", offset);
        if (open == std::string_view::npos) break;
        const std::size_t close = line.find("]]", open + 2);
        if (close == std::string_view::npos) break;
        std::string_view inside = line.substr(open + 2, close - open - 2);
        const std::size_t split = inside.find("][");
        if (split != std::string_view::npos) inside = inside.substr(split + 2);
        result.append(line.substr(offset, open - offset));
        result.append(withoutLinkPrefixes(inside));
        offset = close + 2;
    }
    result.append(line.substr(offset));
    return result;
}

// Removes a closing tag word: "Plan trip :work:home:" becomes "Plan trip". Each test that fails
// returns the line as it came, outer blanks included; a match returns the text before the tags,
// trimmed.
std::string strippingOrgTags(std::string_view line) {
    const std::string_view trimmed = trimmedSpacesAndTabs(line);
    if (trimmed.empty() || trimmed.back() != ':') return std::string(line);
    std::size_t end = trimmed.size();
    std::size_t start = trimmed.rfind(' ', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view word = trimmed.substr(start);
    const std::string_view before = trimmedSpacesAndTabs(trimmed.substr(0, start));
    // A line made of nothing but a tag word is kept, since removing it would leave nothing to
    // speak.
    if (before.empty() || before.find_first_not_of(' ') == std::string_view::npos) return std::string(line);
    if (word.front() != ':' || word.size() < 3) return std::string(line);
    const std::string_view inner = word.substr(1, word.size() - 2);
    bool anyTag = false;
    bool atTagStart = true;
    for (std::size_t offset = 0; offset < inner.size();) {
        const UTF8Step step = decodeUTF8At(inner, offset);
        offset += step.length;
        if (step.scalar == ':') {
            atTagStart = true;
            continue;
        }
        const bool letter = u_isalpha(static_cast<UChar32>(step.scalar)) != 0;
        // The very first tag must begin with a letter, so "at :30:" keeps its number. Later tags
        // may begin with a digit: ":a1:2b:" is accepted.
        if (!anyTag && atTagStart && !letter) return std::string(line);
        if (!(letter || u_isdigit(static_cast<UChar32>(step.scalar)) || step.scalar == '_' || step.scalar == '@' ||
              step.scalar == '#' || step.scalar == '%')) {
            return std::string(line);
        }
        anyTag = true;
        atTagStart = false;
    }
    if (!anyTag) return std::string(line);
    return std::string(before);
}

// Takes one to six closing hashes, and only after white space, so "Setup ##" becomes "Setup" while
// "C#" stays whole.
std::string strippingClosingHeadingHashes(std::string_view line) {
    std::size_t hashes = 0;
    while (hashes < line.size() && line[line.size() - 1 - hashes] == '#') ++hashes;
    if (hashes < 1 || hashes > 6) return std::string(line);
    const std::string_view before = line.substr(0, line.size() - hashes);
    if (!before.empty() && !isWhiteSpace(lastScalar(before))) return std::string(line);
    return std::string(trimmedSpacesAndTabs(before));
}

// Peels prefixes in a fixed order: heading hashes, then one of stars, dash, plus or bullet, then a
// checkbox, then a task word. "## - [ ] Buy milk" thus becomes "Buy milk.". The full stop is added
// only when something was peeled; plain prose keeps its own ending.
std::string strippingStructuralPrefix(std::string_view raw) {
    std::string_view line = trimmedSpacesAndTabs(raw);
    if (line.empty()) return {};
    bool structural = false;
    // Owns the heading text that `line` views from then on, so it must live as long as `line`
    // does.
    std::string heading;
    // A line of hashes alone makes the search return npos. Clamping to the size turns that into
    // "no white space follows", so such a line is not a heading.
    const std::size_t hashes = std::min(line.find_first_not_of('#'), line.size());
    if (hashes >= 1 && hashes <= 6 && startsWithWhiteSpaceAt(line, hashes)) {
        heading = strippingClosingHeadingHashes(trimmedSpacesAndTabs(line.substr(hashes)));
        line = heading;
        structural = true;
    }
    // Any number of stars counts, provided white space follows, so an emphasised "*word*" at the
    // start of a line is left alone.
    const std::size_t stars = std::min(line.find_first_not_of('*'), line.size());
    if (stars >= 1 && startsWithWhiteSpaceAt(line, stars)) {
        line = trimmedSpacesAndTabs(line.substr(stars));
        structural = true;
    } else if (line.starts_with("- ") || line.starts_with("+ ")) {
        line = trimmedSpacesAndTabs(line.substr(2));
        structural = true;
    } else if (!line.empty()) {
        const UTF8Step step = decodeUTF8At(line, 0);
        if (isUnicodeBullet(line.substr(0, step.length))) {
            line = trimmedSpacesAndTabs(line.substr(step.length));
            structural = true;
        }
    }
    if (line.starts_with("[ ] ") || line.starts_with("[x] ") || line.starts_with("[X] ")) {
        line = trimmedSpacesAndTabs(line.substr(4));
        structural = true;
    }
    if (line.starts_with("TODO ") || line.starts_with("DONE ")) {
        line = trimmedSpacesAndTabs(line.substr(5));
        structural = true;
    }
    std::string result(line);
    return structural ? withClosingPunctuation(std::move(result)) : result;
}

// Has three outcomes: no value when the line is no directive, an empty string when there is
// nothing to say, and otherwise the value as a sentence. "#+TITLE: My Notes" gives "My Notes.".
std::optional<std::string> strippedOrgDirective(std::string_view line) {
    if (!line.starts_with("#+")) return std::nullopt;
    const std::size_t colon = line.find(':', 2);
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string key = asciiUpper(line.substr(2, colon - 2));
    const std::string_view value = trimmedSpacesAndTabs(line.substr(colon + 1));
    if (value.empty() || std::find(kDroppedOrgKeywords.begin(), kDroppedOrgKeywords.end(), key) != kDroppedOrgKeywords.end()) {
        return std::string();
    }
    return withClosingPunctuation(std::string(value));
}

// Removes a marker pair when the text inside is not empty, neither begins nor ends with white
// space, and the characters outside are boundaries or the ends of the line. "a *b* c" becomes "a b
// c".
std::string strippingWrapped(std::string_view line, std::string_view marker) {
    // An empty marker would match at the cursor without moving it, and the loop would not end.
    if (marker.empty()) return std::string(line);
    std::string result;
    result.reserve(line.size());
    std::size_t cursor = 0;
    while (true) {
        const std::size_t opening = line.find(marker, cursor);
        if (opening == std::string_view::npos || opening + marker.size() >= line.size()) break;
        const std::size_t innerStart = opening + marker.size();
        const std::size_t closing = line.find(marker, innerStart);
        if (closing == std::string_view::npos) break;
        const std::string_view inner = line.substr(innerStart, closing - innerStart);
        const std::size_t after = closing + marker.size();
        const bool stripped = !inner.empty() && !isWhiteSpace(firstScalar(inner)) && !isWhiteSpace(lastScalar(inner)) &&
                              (opening == 0 || isMarkerBoundary(scalarBefore(line, opening))) &&
                              (after >= line.size() || isMarkerBoundary(decodeUTF8At(line, after).scalar));
        if (stripped) {
            result.append(line.substr(cursor, opening - cursor));
            result.append(inner);
            cursor = after;
        } else {
            // Copies just the opening marker and goes on behind it, so the marker that failed as a
            // closer may still open a pair. In "2*3 *x*" the first star fails, because "3 " ends
            // in a space, and the result is "2*3 x".
            result.append(line.substr(cursor, innerStart - cursor));
            cursor = innerStart;
        }
    }
    result.append(line.substr(cursor));
    return result;
}

// Works line by line, so a pair cannot reach across a line break and the number of lines stays the
// same.
std::string stripInlineMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for (std::string_view line : eachLine(text)) {
        if (!first) out.push_back('\n');
        first = false;
        // Must name every character used in kInlineMarkers; a marker built from another character
        // would be skipped on lines that hold none of these.
        if (line.find_first_of("*_~`=") == std::string_view::npos) {
            out.append(line);
            continue;
        }
        std::string current(line);
        for (std::string_view marker : kInlineMarkers) {
            if (current.find(marker) != std::string::npos) current = strippingWrapped(current, marker);
        }
        out += current;
    }
    return out;
}

namespace {

// The first line at or after a given one that a test picks, for askers
// that only go forward: a search is reused until the asker passes what it
// found, so every line is tested about once.
template <typename Test>
class NextLineFinder {
public:
    NextLineFinder(const LineIndex& lines, Test test) : lines_(lines), test_(test) {}

    std::optional<std::size_t> from(std::size_t index) {
        if (!searched_ || index < searchedFrom_ || (found_ && *found_ < index)) {
            searched_ = true;
            searchedFrom_ = index;
            found_.reset();
            for (std::size_t i = index; i < lines_.size(); ++i) {
                if (test_(tableContent(lines_[i]))) {
                    found_ = i;
                    break;
                }
            }
        }
        return found_;
    }

private:
    // Held by reference, so the index must outlive the finder.
    const LineIndex& lines_;
    Test test_;
    bool searched_ = false;
    std::size_t searchedFrom_ = 0;
    std::optional<std::size_t> found_;
};

} // namespace

// An unterminated drawer or comment block drops only its opening line: the
// rest of the text is still what the reader sees, so it is still spoken.
// Where each kind of block ends is searched forward once per block, so the
// walk stays linear, and no table a line is kept.
std::string readableBlockText(std::string_view text) {
    const LineIndex lines(text);
    const std::size_t count = lines.size();
    NextLineFinder drawerEnd(lines, [](std::string_view content) { return equalsNoCase(content, ":END:"); });
    NextLineFinder commentEnd(lines, [](std::string_view content) { return startsWithNoCase(content, "#+END_COMMENT"); });
    const auto isBlockLine = [](std::string_view content) {
        return startsWithNoCase(content, "#+BEGIN_") || startsWithNoCase(content, "#+END_");
    };

    std::string out;
    out.reserve(text.size());
    bool first = true;
    const auto emit = [&](std::string_view line) {
        if (!first) out.push_back('\n');
        first = false;
        out.append(line);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view line = lines[i];
        const std::string_view content = tableContent(line);
        if (equalsNoCase(content, ":PROPERTIES:") || equalsNoCase(content, ":LOGBOOK:") ||
            equalsNoCase(content, ":CLOCK:")) {
            // Moves to the closing line; the loop's own increment then steps past it.
            if (const auto end = drawerEnd.from(i + 1)) i = *end;
            continue;
        }
        if (startsWithNoCase(content, "#+BEGIN_COMMENT")) {
            if (const auto end = commentEnd.from(i + 1)) i = *end;
            continue;
        }
        // Only the marker lines go. What stands between them is handled as ordinary text, which is
        // why comment blocks have to be caught before this test.
        if (isOrgPlanningLine(content) || isFenceMarker(content) || isBlockLine(content)) continue;
        if (trimmedSpacesAndTabs(line).starts_with(">")) {
            std::vector<std::string_view> taken;
            std::size_t j = i;
            for (; j < count && trimmedSpacesAndTabs(lines[j]).starts_with(">"); ++j) {
                const std::string_view quoted = j == i ? content : tableContent(lines[j]);
                if (quoted.empty() || isFenceMarker(quoted) || isBlockLine(quoted)) continue;
                taken.push_back(quoted);
            }
            // The quoted lines are joined before any markup is removed, so a link or tag that
            // opens on one line and closes on the next is still recognised.
            std::string quote = strippingOrgTags(strippingHTMLTags(replacingOrgLinks(joined(taken, " "))));
            emit(withClosingPunctuation(std::move(quote)));
            // `j` is the first line outside the quote, and the loop's increment brings `i` there.
            i = j - 1;
            continue;
        }
        if (trimmedSpacesAndTabs(line).empty()) {
            emit({});
            continue;
        }
        const std::optional<std::string> directive = strippedOrgDirective(content);
        const std::string_view base = directive ? std::string_view(*directive) : line;
        // Tags must go before the prefix step adds its full stop: "* Call home :phone:" becomes
        // "Call home.", whereas a stop added first would hide the closing colon that
        // strippingOrgTags looks for. A dropped directive arrives here empty and leaves an empty
        // line.
        emit(strippingStructuralPrefix(strippingOrgTags(strippingHTMLTags(replacingOrgLinks(base)))));
    }
    return out;
}

} // namespace voxlet::TextNormalizer
