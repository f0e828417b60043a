/*
 * Matches inline markup at one position of a slice and reports where it ends, without building
 * nodes. The caller must have looked at the scalar at p, because most matchers take the opener for
 * granted; an empty result means that nothing matches there. Searches for a closing delimiter go
 * through the finders of a ScanMemo, so several openers can share one search. The test given to a
 * finder must therefore not depend on p.
 */
#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgObjectGrammar.hpp"

namespace voxlet::org {

using namespace detail;

namespace {

// Scalars that may follow a closing emphasis marker; white space and the end of the slice are
// tested by the caller.
bool isPostChar(char32_t c) {
    switch (c) {
    case U'!': case U'"': case U'\'': case U')': case U',': case U'-': case U'.': case U':': case U';':
    case U'?': case U'[': case U'\\': case U'}':
        return true;
    default:
        return false;
    }
}

// Gives a marker its own finder, as the closers of one marker are no use to another. The default
// stands for "~", so m must be an emphasis marker.
int emphasisFinder(char32_t m) {
    switch (m) {
    case U'*': return ScanMemo::emphasisBold;
    case U'/': return ScanMemo::emphasisItalic;
    case U'_': return ScanMemo::emphasisUnderline;
    case U'+': return ScanMemo::emphasisStrike;
    case U'=': return ScanMemo::emphasisVerbatim;
    default: return ScanMemo::emphasisCode;
    }
}

} // namespace

// Returns the index of the closing marker and the number of blanks after it. For "*a b* c" at p =
// 0, close is 4 and postBlank is 1.
std::optional<EmphasisMatch> detail::emphasisMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    const char32_t m = s[p];
    if (p > 0 && !isPreChar(s[p - 1])) return std::nullopt;
    if (p + 1 >= n || isBorderWhitespace(s[p + 1])) return std::nullopt;
    // Whether q closes does not depend on p, so one search serves every opener before it.
    const std::size_t q = memo.finder(emphasisFinder(m)).find(p + 2, n, [&](std::size_t i) {
        return s[i] == m && !isBorderWhitespace(s[i - 1]) &&
               (i + 1 == n || isBorderWhitespace(s[i + 1]) || isPostChar(s[i + 1]));
    });
    if (q >= n) return std::nullopt;
    return EmphasisMatch{q, blanksFrom(s, q + 1)};
}

// Returns the index after the closer. Once "$$" is seen only the double form is tried, and a
// missing closing pair means no match.
std::optional<std::size_t> detail::dollarLatexMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    if (p + 1 >= n) return std::nullopt;
    if (s[p + 1] == U'$') {
        const std::size_t q = memo.finder(ScanMemo::dollarPair).find(p + 2, n, [&](std::size_t i) {
            return s[i] == U'$' && i + 1 < n && s[i + 1] == U'$';
        });
        if (q >= n) return std::nullopt;
        return q + 2;
    }
    // The second "$" of a pair must not open a single-dollar fragment.
    if (p > 0 && s[p - 1] == U'$') return std::nullopt;
    switch (s[p + 1]) {
    case U'\t': case U'\n': case U' ': case U',': case U'.': case U';':
        return std::nullopt;
    default:
        break;
    }
    // The nearest "$" is the only candidate. In "$a $b$" it is the one at index 3, which has a
    // blank before it, so nothing matches at 0 although a later "$" exists.
    const std::size_t closer = memo.finder(ScanMemo::dollar).find(p + 1, n, [&](std::size_t i) { return s[i] == U'$'; });
    if (closer >= n) return std::nullopt;
    switch (s[closer - 1]) {
    // Unlike after the opener, a ";" is allowed here.
    case U'\t': case U'\n': case U' ': case U',': case U'.':
        return std::nullopt;
    default:
        break;
    }
    const std::size_t e = closer + 1;
    if (e == n) return e;
    const char32_t after = s[e];
    if (after == U'\n') return e;
    if (isAsciiAlnum(after)) return std::nullopt;
    switch (after) {
    case U'\t': case U' ': case U'!': case U'#': case U',': case U'.': case U':': case U';': case U'?':
    case U'@': case U'^': case U'`': case U'(': case U'<': case U'[': case U'{': case U')': case U'>':
    case U']': case U'}': case U'"': case U'\'':
        return e;
    case U'$': case U'%': case U'&': case U'*': case U'+': case U'-': case U'/': case U'=': case U'\\':
    case U'|': case U'~': case U'_':
        return std::nullopt;
    default:
        // Scalars in neither list, non-ASCII ones among them, are refused rather than guessed at.
        ORG_REFUSE("unmeasured scalar after a $-fragment closer");
    }
}

// The opener chooses both the closer and the finder, so the two forms never share a search result.
// "\(x\)" at 0 gives 5.
std::optional<std::size_t> detail::latexFragmentEnd(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    if (p + 1 >= n) return std::nullopt;
    char32_t closer;
    int which;
    if (s[p + 1] == U'(') {
        closer = U')';
        which = ScanMemo::latexParen;
    } else if (s[p + 1] == U'[') {
        closer = U']';
        which = ScanMemo::latexBracket;
    } else {
        return std::nullopt;
    }
    const std::size_t q = memo.finder(which).find(p + 2, n, [&](std::size_t i) {
        return s[i] == U'\\' && i + 1 < n && s[i + 1] == closer;
    });
    if (q >= n) return std::nullopt;
    return q + 2;
}

// Takes letters, an optional star and then bracket groups: "\foo*[a]{b} c" at 0 ends at 11. At
// least one letter is required.
std::optional<std::size_t> detail::commandLatexFragmentEnd(const ScalarSlice& s, std::size_t p) {
    const std::size_t n = s.count();
    std::size_t i = p + 1;
    while (i < n && isAsciiLetter(s[i])) ++i;
    if (i == p + 1) return std::nullopt;
    if (i == n) return i;
    if (s[i] == U'*') ++i;
    while (i < n && (s[i] == U'[' || s[i] == U'{')) {
        const char32_t close = s[i] == U'[' ? U']' : U'}';
        // A group can neither nest nor cross a line. An unclosed one is left out but does not undo
        // the match: "\foo{a" ends at 4.
        std::size_t k = i + 1;
        while (k < n && s[k] != U'[' && s[k] != U']' && s[k] != U'{' && s[k] != U'}' && s[k] != U'\n') ++k;
        if (k >= n || s[k] != close) break;
        i = k + 1;
    }
    return i;
}

// Tries the underscore form, then the names with digits, then a run of letters that must be a
// known name in full.
std::optional<EntityMatch> detail::entityMatch(const ScalarSlice& s, std::size_t p) {
    const std::size_t n = s.count();
    const std::size_t b = p + 1;
    if (b >= n) return std::nullopt;
    const auto& names = entityNames();
    // The name is the underscore together with its spaces, so the table decides how many spaces
    // are accepted.
    if (s[b] == U'_') {
        std::size_t e = b + 1;
        while (e < n && s[e] == U' ') ++e;
        if (e == b + 1) return std::nullopt;
        std::u32string name = u32(s, b, e);
        if (!names.count(name)) return std::nullopt;
        return EntityMatch{std::move(name), false, e};
    }
    // Decides what may follow a name and returns whether "{}" was there and where the entity ends.
    // "\alpha{}" at 0 gives true and 8; a letter straight after the name rejects it.
    auto boundary = [&](std::size_t j) -> std::optional<std::pair<bool, std::size_t>> {
        if (j >= n || s[j] == U'\n') return std::make_pair(false, j);
        if (s[j] == U'{' && j + 1 < n && s[j + 1] == U'}') return std::make_pair(true, j + 2);
        if (isEmacsAlpha(s[j])) return std::nullopt;
        return std::make_pair(false, j);
    };
    // These names hold digits, where the letter run below would stop: "\frac12" would be cut to
    // "frac". They are tried first and need no lookup.
    static constexpr std::u32string_view special[] = {U"there4", U"sup1", U"sup2", U"sup3",
                                                      U"frac12", U"frac14", U"frac34"};
    for (auto name : special) {
        if (!matchesExactly(s, b, name)) continue;
        if (auto bd = boundary(b + name.size())) return EntityMatch{std::u32string(name), bd->first, bd->second};
    }
    std::size_t e = b;
    while (e < n && isAsciiLetter(s[e])) ++e;
    if (e == b) return std::nullopt;
    auto bd = boundary(e);
    if (!bd) return std::nullopt;
    std::u32string name = u32(s, b, e);
    if (!names.count(name)) return std::nullopt;
    return EntityMatch{std::move(name), bd->first, bd->second};
}

std::optional<std::size_t> detail::lineBreakEnd(const ScalarSlice& s, std::size_t p) {
    const std::size_t n = s.count();
    if (p + 1 >= n || s[p + 1] != U'\\') return std::nullopt;
    // In a row of three backslashes the second one must not start a line break.
    if (p > 0 && s[p - 1] == U'\\') return std::nullopt;
    // Blanks may follow the two backslashes, but then the slice or the line must end. The newline
    // is part of the match.
    const std::size_t i = p + 2 + blanksFrom(s, p + 2);
    if (i == n) return i;
    if (s[i] == U'\n') return i + 1;
    return std::nullopt;
}

std::optional<ScriptMatch> detail::scriptMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    if (p + 1 >= n) return std::nullopt;
    const char32_t c = s[p + 1];
    // Applies to "^" alone. After "_" an unsuitable scalar is turned down further on, when no
    // alphanumeric is found.
    if (s[p] == U'^' && !(isEmacsAlnum(c) || c == U'(' || c == U'*' || c == U'+' || c == U',' || c == U'-' ||
                          c == U'.' || c == U'{')) {
        return std::nullopt;
    }
    // A lone star is the whole content of the script.
    if (c == U'*') return ScriptMatch{p + 2, p + 1, p + 2, false};
    if (c == U'{' || c == U'(') {
        const auto close = memo.closerOf(p + 1);
        if (!close) return std::nullopt;
        const char32_t open = c;
        // Counts the opener's own kind of bracket, the outer one included, and gives up at a
        // fourth level.
        int depth = 0;
        for (std::size_t k = p + 1; k < *close; ++k) {
            if (s[k] == open && ++depth > 3) return std::nullopt;
            if (s[k] != open && (s[k] == U'}' || s[k] == U')') && s[k] == (open == U'{' ? U'}' : U')')) --depth;
        }
        // Braces are left out of the contents, parentheses are kept in. For "_{ab}" at 0 the
        // contents are 2 to 4, for "_(ab)" they are 1 to 5; both end at 5.
        if (c == U'{') return ScriptMatch{*close + 1, p + 2, *close, true};
        return ScriptMatch{*close + 1, p + 1, *close + 1, false};
    }
    std::size_t i = p + 1;
    if (c == U'+' || c == U'-') ++i;
    // The script ends after its last alphanumeric, so closing punctuation stays outside: "a_1.5."
    // has the contents "1.5". A sign with no alphanumeric after it is no script.
    std::optional<std::size_t> lastAlnum;
    while (i < n && (isEmacsAlnum(s[i]) || s[i] == U',' || s[i] == U'.' || s[i] == U'\\')) {
        if (isEmacsAlnum(s[i])) lastAlnum = i;
        ++i;
    }
    if (!lastAlnum) return std::nullopt;
    return ScriptMatch{*lastAlnum + 1, p + 1, *lastAlnum + 1, false};
}

} // namespace voxlet::org
