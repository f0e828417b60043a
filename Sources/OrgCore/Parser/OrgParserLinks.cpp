/*
 * Recognizes plain, angle and bracket links and works out their targets. The three matchers take a
 * position in a scalar slice and return nothing when no link starts there; an input they decline
 * to interpret goes to ORG_REFUSE instead. Plain and angle links depend on a fixed table of link
 * types, looked up by first letter, while a bracket link accepts other targets too and runs them
 * through newline collapsing and abbreviation expansion. pathTypeForRawTarget classifies a
 * finished target string with the same table.
 */
#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgObjectGrammar.hpp"

#include <algorithm>
#include <array>

namespace voxlet::org {

using namespace detail;

namespace {

// Entries must be in lower case, because only the input side is lowered before comparison. Their
// order does not matter, since the longest match wins.
constexpr std::u32string_view linkTypes[] = {
    U"file+emacs", U"file+sys", U"docview", U"bibtex", U"mailto", U"elisp", U"https", U"rmail",
    U"shell",      U"bbdb",     U"gnus",    U"help",   U"http",   U"info",  U"news",  U"doi",
    U"eww",        U"ftp",      U"irc",     U"mhe",    U"w3m",    U"id",    U"file",
};

constexpr std::size_t maxLinkTypeLength = [] {
    std::size_t longest = 0;
    for (auto type : linkTypes) longest = std::max(longest, type.size());
    return longest;
}();
// The longest entry is "file+emacs" with 10 scalars. A longer new type stops the build here, as a
// reminder to update the figures given in plainLinkEnd.
static_assert(maxLinkTypeLength == 10);
constexpr bool noShortLinkType = [] {
    for (auto type : linkTypes) {
        if (type.size() < 2) return false;
    }
    return true;
}();
static_assert(noShortLinkType, "plainLinkEnd looks for the colon two scalars on at the nearest");

// The scalars link types are spelled with, either case.
constexpr bool isLinkTypeScalar(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'+';
}
constexpr bool typesSpelledWithLinkTypeScalars = [] {
    for (auto type : linkTypes) {
        for (char32_t c : type) {
            if (!isLinkTypeScalar(c)) return false;
        }
    }
    return true;
}();
static_assert(typesSpelledWithLinkTypeScalars);

// Built once, on first use. The views point at string literals, so they stay valid for the whole
// run.
const std::array<std::vector<std::u32string_view>, 128>& linkTypesByFirstScalar() {
    static const auto buckets = [] {
        std::array<std::vector<std::u32string_view>, 128> b;
        for (auto type : linkTypes) b[type[0]].push_back(type);
        return b;
    }();
    return buckets;
}

bool endsPath(char32_t c) {
    switch (c) {
    case U' ': case U'\t': case U'\n': case U'(': case U')': case U'<': case U'>': case U'[': case U']':
        return true;
    default:
        return false;
    }
}

bool isOpener(char32_t c) { return c == U'(' || c == U'<' || c == U'['; }
bool isCloser(char32_t c) { return c == U')' || c == U'>' || c == U']'; }
bool isGroupBreak(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n'; }

} // namespace

namespace {

// Finds the longest registered type at p, ignoring ASCII case: "https" beats "http", and
// "file+sys" beats "file". It does not check for a colon after the type; the callers do.
template <class Scalars>
std::optional<std::size_t> linkTypeLength(const Scalars& s, std::size_t p) {
    if (p >= s.size()) return std::nullopt;
    const char32_t first = lowerAscii(s[p]);
    // Keeps the index within the 128 buckets.
    if (first > 0x7F) return std::nullopt;
    std::size_t best = 0;
    for (auto type : linkTypesByFirstScalar()[first]) {
        // Skips types that run past the end of the input or could not beat the match already
        // found.
        if (p + type.size() > s.size() || type.size() <= best) continue;
        bool match = true;
        for (std::size_t k = 0; k < type.size() && match; ++k) match = lowerAscii(s[p + k]) == type[k];
        if (match) best = type.size();
    }
    if (best == 0) return std::nullopt;
    return best;
}

} // namespace

namespace {

// UTF-8 bytes read as scalars where only ASCII counts: a registered type is
// spelled in ASCII, and no byte of a longer sequence is ASCII.
struct AsciiBytes {
    std::string_view bytes;
    char32_t operator[](std::size_t i) const { return static_cast<unsigned char>(bytes[i]); }
    std::size_t size() const { return bytes.size(); }
};

} // namespace

std::optional<std::size_t> detail::registeredLinkTypeLength(const ScalarSlice& s, std::size_t p) {
    return linkTypeLength(s, p);
}

// Returns the index after a bracketed group that has no blanks and at most one level of nesting.
// "(a(b)c)" at 0 gives 7, while "(a(b(c)))" gives none. Openers and closers are not paired by
// kind, so "(a]" is a group as well.
std::optional<std::size_t> detail::parenGroupEnd(const ScalarSlice& s, std::size_t p) {
    if (p >= s.count() || !isOpener(s[p])) return std::nullopt;
    std::size_t i = p + 1;
    while (i < s.count()) {
        const char32_t c = s[i];
        if (isCloser(c)) return i + 1;
        if (isGroupBreak(c)) return std::nullopt;
        if (isOpener(c)) {
            ++i;
            while (i < s.count() && !isCloser(s[i])) {
                if (isGroupBreak(s[i]) || isOpener(s[i])) return std::nullopt;
                ++i;
            }
            if (i >= s.count()) return std::nullopt;
        }
        // Steps over a plain scalar or over the closer of the inner group.
        ++i;
    }
    return std::nullopt;
}

// Returns the index after a bare link that starts at p, or none. The path is read unit by unit,
// where a unit is one scalar or one whole bracketed group.
std::optional<std::size_t> detail::plainLinkEnd(const ScalarSlice& s, std::size_t p) {
    if (p > 0 && plainLinkBoundarySuppresses(s[p - 1])) return std::nullopt;
    // A registered type is 2 to 10 letters, digits and "+" long, and the
    // colon follows it: the first other scalar must be that colon. Most
    // words end without one, and no type is looked for.
    {
        const ScalarSlice& v = s;
        // With types of at most 10 scalars the colon can be no further than p + 10, so the scan
        // stops before p + 11.
        const std::size_t limit = std::min(v.size(), p + maxLinkTypeLength + 1);
        std::size_t q = p + 1;
        while (q < limit && isLinkTypeScalar(v[q])) ++q;
        if (q >= limit || q < p + 2 || v[q] != U':') return std::nullopt;
    }
    const auto type = registeredLinkTypeLength(s, p);
    if (!type) return std::nullopt;
    const std::size_t colon = p + *type;
    // The matched type may be shorter than the run of letters: in "httpsx:" the type is "https"
    // and the next scalar is "x", so there is no link. Something must also follow the colon.
    if (colon + 1 >= s.count() || s[colon] != U':') return std::nullopt;
    std::size_t i = colon + 1;
    std::optional<std::size_t> end;
    for (std::size_t k = 1; i < s.count(); ++k) {
        std::size_t next;
        bool mayEnd;
        if (auto g = parenGroupEnd(s, i)) {
            next = *g;
            mayEnd = true;
        } else if (endsPath(s[i])) {
            break;
        } else {
            next = i + 1;
            // Punctuation other than "/" may stand inside the path but not end it.
            mayEnd = s[i] == U'/' || !isUnicodePunctuation(s[i]);
        }
        // The end is the last allowed stop from the second unit on. In "http:ab." the units are
        // "a", "b" and ".", and the result is 7, before the dot; "http:a" has one unit and gives
        // none.
        if (k >= 2 && mayEnd) end = next;
        i = next;
    }
    return end;
}

// Joins a target that is spread over several lines. "a \n  b" becomes "a b", "a\n\nb" gets two
// spaces, and "a  b" stays as it is.
std::string detail::collapsingNewlineIndentation(const ScalarSlice& t) {
    std::string out;
    out.reserve(t.size());
    const auto isSpace = [&](std::size_t i) { return isBlank(t[i]) || t[i] == U'\n'; };
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t e = i;
        while (e < t.size() && !isSpace(e)) ++e;
        if (e > i) t.buffer()->appendUTF8(out, t.base() + i, e - i);
        i = e;
        bool newline = false;
        while (e < t.size() && isSpace(e)) {
            if (t[e] == U'\n') newline = true;
            ++e;
        }
        if (!newline) {
            // A run of blanks without a line feed is copied unchanged.
            if (e > i) t.buffer()->appendUTF8(out, t.base() + i, e - i);
        } else {
            // Each line feed takes the blanks around it along into one space.
            for (std::size_t k = i; k < e; ++k) {
                if (t[k] == U'\n') out.push_back(' ');
            }
        }
        i = e;
    }
    return out;
}

// Percent-encodes the UTF-8 bytes, leaving ASCII letters, digits and "-._~" alone: "a b" becomes
// "a%20b", and a scalar of two bytes becomes two escapes.
std::u32string detail::urlHexified(std::u32string_view t) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::string bytes = encodeUTF8(t);
    std::u32string out;
    for (unsigned char b : bytes) {
        if (isAsciiAlnum(b) || b == '-' || b == '.' || b == '_' || b == '~') {
            out.push_back(b);
        } else {
            out.push_back(U'%');
            out.push_back(static_cast<char32_t>(hex[b >> 4]));
            out.push_back(static_cast<char32_t>(hex[b & 15]));
        }
    }
    return out;
}

// Replaces an abbreviation before the first colon, or the whole target if it has no colon, with
// its stored text. Targets whose key is not in the settings come back unchanged.
std::u32string detail::expandingLinkAbbrev(std::u32string t, const OrgParser::Settings& settings) {
    if (settings.linkAbbrevs.empty()) return t;
    const std::size_t colon = t.find(U':');
    const std::u32string key = colon == std::u32string::npos ? t : t.substr(0, colon);
    const auto it = settings.linkAbbrevs.find(key);
    if (it == settings.linkAbbrevs.end()) return t;
    std::u32string tag;
    if (colon != std::u32string::npos) {
        std::size_t start = colon + 1;
        // A second colon is dropped too, so "key:tag" and "key::tag" give the same tag.
        if (start < t.size() && t[start] == U':') ++start;
        tag = t.substr(start);
    }
    const std::u32string& T = it->second;
    // A replacement this short cannot hold a two-scalar placeholder, so the tag is just appended.
    if (T.size() < 2) return T + tag;
    const std::size_t fn = T.find(U"%(");
    if (fn != std::u32string::npos) {
        const std::size_t close = T.find(U')', fn + 2);
        // A replacement that names a function, as in "%(name)", is not evaluated and the target
        // stays as written. With "%()" the name is empty and the code goes on.
        if (close != std::u32string::npos && close > fn + 2) return t;
    }
    std::u32string out = T;
    if (const std::size_t s = out.find(U"%s"); s != std::u32string::npos) {
        // Only the first "%s" is filled in, and "%h" is considered only when there is no "%s".
        // With "file:%s.txt" and tag "a" the result is "file:a.txt".
        out.replace(s, 2, tag);
    } else if (const std::size_t h = out.find(U"%h"); h != std::u32string::npos) {
        out.replace(h, 2, urlHexified(tag));
    } else {
        out += tag;
    }
    return out;
}

// A registered type followed by a colon decides first; only then does the first byte count.
std::string detail::pathTypeForRawTarget(std::string_view t) {
    if (auto len = linkTypeLength(AsciiBytes{t}, 0)) {
        if (*len < t.size() && t[*len] == ':') {
            const std::string_view prefix = t.substr(0, *len);
            // Variants such as "file+sys" are reported as plain "file".
            if (prefix.size() >= 5 && prefix.substr(0, 5) == "file+") return "file";
            return std::string(prefix);
        }
    }
    if (t.empty()) return "fuzzy";
    switch (t[0]) {
    case '#': return "custom-id";
    case '(': return t.back() == ')' ? "coderef" : "fuzzy";
    case '/': return "file";
    // A leading dot alone is not enough: "./a" and "../a" are files, ".a" is fuzzy.
    case '.': return (t.substr(0, 2) == "./" || t.substr(0, 3) == "../") ? "file" : "fuzzy";
    default: return "fuzzy";
    }
}

std::optional<LinkMatch> detail::bracketLinkMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo,
                                                  const OrgParser::Settings& settings) {
    const std::size_t n = s.count();
    if (p + 2 >= n || s[p] != U'[' || s[p + 1] != U'[') return std::nullopt;
    const std::size_t q = memo.finder(ScanMemo::linkPath).find(p + 2, n, [&](std::size_t i) {
        return s[i] == U'[' || s[i] == U']';
    });
    // The target must be nonempty and end at the first bracket of either kind, so "[[a[b]]" is no
    // link.
    if (q >= n || s[q] == U'[' || q == p + 2) return std::nullopt;
    const ScalarSlice path = s.slice(p + 2, q);
    // find returns the slice's count when there is no match, so a smaller result means that a
    // backslash is present.
    if (path.find(U'\\') < path.count()) ORG_REFUSE("backslash in a bracket-link target");
    if (q + 1 >= n) return std::nullopt;
    LinkMatch m;
    m.linkType = OrgLinkType::regular;
    if (s[q + 1] == U']') {
        m.end = q + 2;
    } else if (s[q + 1] == U'[') {
        const std::size_t d = memo.finder(ScanMemo::linkDescription).find(q + 2, n, [&](std::size_t i) {
            // The description runs to the first "]]", so single brackets are allowed inside it, as
            // in "[[x][a [b] c]]".
            return s[i] == U']' && i + 1 < n && s[i + 1] == U']';
        });
        // An unclosed or empty description means no link at all, not a link without a description.
        if (d >= n || d == q + 2) return std::nullopt;
        m.description = std::make_pair(q + 2, d);
        m.end = d + 2;
    } else {
        return std::nullopt;
    }
    m.rawTarget = collapsingNewlineIndentation(path);
    // Expansion comes after newline collapsing, so the key is looked up in the joined target. The
    // detour through scalars is skipped when there are no abbreviations.
    if (!settings.linkAbbrevs.empty()) m.rawTarget = encodeUTF8(expandingLinkAbbrev(decodeUTF8(m.rawTarget), settings));
    return m;
}

// Matches "<type:path>". The raw target keeps the type and the colon but not the angle brackets,
// so "<http:a>" gives "http:a" and an end of p + 8.
std::optional<LinkMatch> detail::angleLinkMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    if (p >= n || s[p] != U'<') return std::nullopt;
    const auto type = registeredLinkTypeLength(s, p + 1);
    if (!type) return std::nullopt;
    const std::size_t colon = p + 1 + *type;
    if (colon >= n || s[colon] != U':') return std::nullopt;
    // Stops at a line feed as well as at ">", so that a link broken across lines is noticed and
    // refused below.
    const std::size_t gt = memo.finder(ScanMemo::angleCloser).find(colon + 1, n, [&](std::size_t i) {
        return s[i] == U'>' || s[i] == U'\n';
    });
    if (gt >= n) return std::nullopt;
    if (s[gt] == U'\n') ORG_REFUSE("newline before the closing > of an angle link");
    LinkMatch m;
    m.linkType = OrgLinkType::angle;
    m.rawTarget = u8(s, p + 1, gt);
    m.end = gt + 1;
    return m;
}

} // namespace voxlet::org
