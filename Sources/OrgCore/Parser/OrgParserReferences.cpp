/*
 * Recognises inline Org objects that begin at a given scalar index: footnote references,
 * citations, targets, macros, statistics cookies, export snippets and inline source blocks or
 * calls. A matcher tests the fixed opening text, then walks or looks up the closing delimiter, and
 * yields an empty optional once the syntax fails. Positions are indices into the slice passed in,
 * and an end is one past the last scalar consumed. The ScanMemo is queried with those same
 * indices, so it has to belong to the same slice.
 */
#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"
#include "OrgCore/Parser/detail/OrgObjectGrammar.hpp"

namespace voxlet::org {

using namespace detail;

namespace {

bool isLabelScalar(char32_t c) { return c == U'-' || c == U'_' || isEmacsWord(c); }

// Decides where a citation key stops. Above 0x7F the Emacs word class decides; in ASCII,
// alphanumerics and the punctuation listed here count. Semicolon, comma and square brackets are
// absent, and citationMatch relies on that: in "@k1;@k2" the first key ends before the semicolon.
bool isKeyScalar(char32_t c) {
    if (c > 0x7F) return isEmacsWord(c);
    if (isAsciiAlnum(c)) return true;
    switch (c) {
    case U'-': case U'.': case U':': case U'?': case U'!': case U'`': case U'\'': case U'/': case U'*':
    case U'@': case U'+': case U'|': case U'(': case U')': case U'{': case U'}': case U'<': case U'>':
    case U'&': case U'_': case U'^': case U'$': case U'#': case U'%': case U'~':
        return true;
    default:
        return false;
    }
}

// The "]" that balances the "[" at p, counting brackets, without a memo.
std::optional<std::size_t> balancedBracket(const ScalarSlice& s, std::size_t p, ScanMemo* memo) {
    if (memo) return memo->closerOf(p);
    // s[p] has to be the "[" itself: it lifts depth to 1, and the "]" that brings it back to 0 is
    // the answer. For "[a[b]c]" the depth goes 1, 2, 1, 0 and the result is index 6.
    long depth = 0;
    for (std::size_t i = p; i < s.count(); ++i) {
        if (s[i] == U'[') ++depth;
        else if (s[i] == U']' && --depth == 0) return i;
    }
    return std::nullopt;
}

} // namespace

// The scalar after the label picks the form: "[fn:1]" has a label only, "[fn:1:text]" a label and
// a body, "[fn::text]" a body only.
std::optional<FootnoteMatch> detail::footnoteMatch(const ScalarSlice& s, std::size_t p, ScanMemo* memo) {
    const std::size_t n = s.count();
    if (!matchesExactly(s, p, U"[fn:")) return std::nullopt;
    std::size_t j = p + 4;
    while (j < n && isLabelScalar(s[j])) ++j;
    if (j >= n) return std::nullopt;
    FootnoteMatch m;
    // An empty label stays unset, which is what makes the last test below turn down "[fn:]".
    if (j > p + 4) m.label = u32(s, p + 4, j);
    if (s[j] == U':') {
        // The body runs to the bracket that balances the opening one, so it may hold bracketed
        // text of its own: "[fn:1:see [a] b]" has the body "see [a] b".
        const auto close = balancedBracket(s, p, memo);
        if (!close) return std::nullopt;
        m.body = std::make_pair(j + 1, *close);
        m.end = *close + 1;
        return m;
    }
    if (s[j] == U']' && m.label) {
        m.end = j + 1;
        return m;
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> detail::citationKeyRange(const ScalarSlice& s, std::size_t from,
                                                                            std::size_t upTo, ScanMemo* memo) {
    const std::size_t n = s.count();
    auto isKeyStart = [&](std::size_t i) { return s[i] == U'@' && i + 1 < n && isKeyScalar(s[i + 1]); };
    // The search goes on to n, not upTo, so its answer does not depend on the caller's limit and
    // can be kept under one memo key. A hit at or beyond upTo is dropped afterwards.
    const std::size_t at = nextWhere(memo, ScanMemo::citationKey, from, n, isKeyStart);
    if (at >= upTo || at + 1 >= upTo) return std::nullopt;
    std::size_t e = at + 1;
    while (e < upTo && isKeyScalar(s[e])) ++e;
    return std::make_pair(at, e);
}

// Splits a citation into style, prefix, references and suffix. Without a closing bracket or at
// least one key there is no citation.
std::optional<CitationMatch> detail::citationMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    if (!matchesExactly(s, p, U"[cite") || p + 5 >= n) return std::nullopt;
    CitationMatch m;
    std::size_t i = p + 5;
    if (s[i] == U'/') {
        std::size_t e = i + 1;
        while (e < n && (isEmacsAlnum(s[e]) || s[e] == U'-' || s[e] == U'/' || s[e] == U'_')) ++e;
        // A slash promises a style, so "[cite/:" with nothing between slash and colon fails.
        if (e >= n || s[e] != U':' || e == i + 1) return std::nullopt;
        m.style = u32(s, i + 1, e);
        i = e;
    } else if (s[i] != U':') {
        return std::nullopt;
    }
    std::size_t c = i + 1;
    while (c < n && (isBlank(s[c]) || s[c] == U'\n')) ++c;
    const auto close = memo.closerOf(p);
    if (!close) return std::nullopt;
    m.end = *close + 1;
    const auto firstKey = citationKeyRange(s, c, *close, &memo);
    if (!firstKey) return std::nullopt;
    std::size_t contentsStart = c;
    if (firstKey->second > c) {
        // A semicolon before the first key ends the common prefix. In "[cite:see;@a;end]" c is 6
        // and the first key spans 10 to 12, so the semicolon at 9 gives the prefix 6 to 9 and the
        // contents start at 10.
        const std::size_t semi = memo.lastSemicolonAtOrBefore(firstKey->second - 1);
        if (semi != std::string::npos && semi >= c) {
            if (semi > c) m.prefix = std::make_pair(c, semi);
            contentsStart = semi + 1;
        }
    }
    // Trailing white space before the bracket belongs to neither the suffix nor the contents.
    std::size_t v = *close;
    while (v > contentsStart && (isBlank(s[v - 1]) || s[v - 1] == U'\n' || s[v - 1] == U'\r')) --v;
    std::size_t contentsEnd = v;
    if (v > firstKey->second) {
        // The last semicolon opens a suffix only if no key follows it; otherwise it merely
        // separates references. In the example above, the semicolon at 12 is followed by "end", so
        // the suffix is 13 to 16 and the contents are 10 to 13, separator included.
        const std::size_t semi = memo.lastSemicolonAtOrBefore(v - 1);
        if (semi != std::string::npos && semi >= firstKey->second) {
            if (!citationKeyRange(s, semi + 1, v, &memo)) {
                if (v > semi + 1) {
                    m.suffix = std::make_pair(semi + 1, v);
                    contentsEnd = semi + 1;
                }
            }
        }
    }
    m.contents = std::make_pair(contentsStart, contentsEnd);
    return m;
}

// --- Targets, macros, cookies, snippets and inline calls --------------------------------

namespace {

// width is the exact number of opening brackets: 2 for a target, 3 for a radio target. One more
// "<" fails the test on first, so "<<<a>>>" is no plain target at its first scalar.
std::optional<TargetMatch> bracketed(const ScalarSlice& s, std::size_t p, ScanMemo& memo, std::size_t width) {
    const std::size_t n = s.count();
    for (std::size_t k = 0; k < width; ++k) {
        if (p + k >= n || s[p + k] != U'<') return std::nullopt;
    }
    const std::size_t b = p + width;
    if (b >= n) return std::nullopt;
    const char32_t first = s[b];
    if (first == U'\t' || first == U'\n' || first == U' ' || first == U'<' || first == U'>') return std::nullopt;
    // Both widths can share this memo key because the stop test ignores width. first was no stop
    // scalar, so q lies beyond b and s[q - 1] is part of the text.
    const std::size_t q = memo.finder(ScanMemo::targetStop).find(b, n, [&](std::size_t i) {
        return s[i] == U'\n' || s[i] == U'<' || s[i] == U'>';
    });
    if (q >= n || isBlank(s[q - 1])) return std::nullopt;
    for (std::size_t k = 0; k < width; ++k) {
        if (q + k >= n || s[q + k] != U'>') return std::nullopt;
    }
    return TargetMatch{q + width, b, q};
}

} // namespace

std::optional<TargetMatch> detail::targetMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    return bracketed(s, p, memo, 2);
}

std::optional<TargetMatch> detail::radioTargetMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    return bracketed(s, p, memo, 3);
}

// Accepts "{{{name}}}" and "{{{name(args)}}}", where the name starts with an ASCII letter.
std::optional<std::size_t> detail::macroEnd(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    if (!matchesExactly(s, p, U"{{{") || p + 4 >= n || !isAsciiLetter(s[p + 3])) return std::nullopt;
    std::size_t e = p + 4;
    while (e < n && (isAsciiAlnum(s[e]) || s[e] == U'-' || s[e] == U'_')) ++e;
    if (e >= n) return std::nullopt;
    if (s[e] == U'(') {
        // Arguments end at the first ")}}}", so a lone ")" among them is harmless. The search
        // starts right after "(", which lets "()" match with no arguments.
        const std::size_t q = memo.finder(ScanMemo::macroEnd).find(e + 1, n, [&](std::size_t i) {
            return matchesExactly(s, i, U")}}}");
        });
        if (q >= n) return std::nullopt;
        return q + 4;
    }
    if (!matchesExactly(s, e, U"}}}")) return std::nullopt;
    return e + 3;
}

// Digits are optional on either side: "[50%]", "[2/5]", "[%]" and "[/]" all match. s[p] is not
// looked at, so the caller must have seen the "[" there.
std::optional<std::size_t> detail::statisticsCookieEnd(const ScalarSlice& s, std::size_t p) {
    const std::size_t n = s.count();
    std::size_t i = p + 1;
    while (i < n && isDigit(s[i])) ++i;
    if (i >= n) return std::nullopt;
    if (s[i] == U'%') {
        if (i + 1 < n && s[i + 1] == U']') return i + 2;
        return std::nullopt;
    }
    if (s[i] != U'/') return std::nullopt;
    ++i;
    while (i < n && isDigit(s[i])) ++i;
    if (i < n && s[i] == U']') return i + 1;
    return std::nullopt;
}

// "@@html:<b>@@" yields "html" and "<b>". The name may not be empty, but the value may, since q
// can equal e + 1.
std::optional<ExportSnippetMatch> detail::exportSnippetMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    if (!matchesExactly(s, p, U"@@")) return std::nullopt;
    std::size_t e = p + 2;
    while (e < n && (isAsciiAlnum(s[e]) || s[e] == U'-')) ++e;
    if (e == p + 2 || e >= n || s[e] != U':') return std::nullopt;
    const std::size_t q = memo.finder(ScanMemo::snippetEnd).find(e + 1, n, [&](std::size_t i) {
        return s[i] == U'@' && i + 1 < n && s[i + 1] == U'@';
    });
    if (q >= n) return std::nullopt;
    return ExportSnippetMatch{u32(s, p + 2, e), u32(s, e + 1, q), q + 2};
}

// A header that is missing or only white space gives no value. Inside the trimmed text a newline
// and the blanks after it become one space, so a value wrapped onto an indented line reads as one
// line; blanks before the newline stay.
std::optional<std::u32string> detail::inlineHeaderValue(std::optional<std::u32string_view> raw) {
    if (!raw) return std::nullopt;
    auto ws = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; };
    std::size_t a = 0, b = raw->size();
    while (a < b && ws((*raw)[a])) ++a;
    while (b > a && ws((*raw)[b - 1])) --b;
    if (a == b) return std::nullopt;
    std::u32string out;
    for (std::size_t i = a; i < b; ++i) {
        if ((*raw)[i] == U'\n') {
            out.push_back(U' ');
            while (i + 1 < b && isBlank((*raw)[i + 1])) ++i;
        } else {
            out.push_back((*raw)[i]);
        }
    }
    return out;
}

// Reads s[p] before any bounds check, so p must lie inside the slice. An "s" there selects
// "src_lang{body}", anything else is tried as "call_name(args)".
std::optional<InlineCallableMatch> detail::inlineCallableMatch(const ScalarSlice& s, std::size_t p, ScanMemo& memo) {
    const std::size_t n = s.count();
    const bool source = s[p] == U's';
    const std::u32string_view head = source ? U"src_" : U"call_";
    const char32_t opener = source ? U'{' : U'(';
    if (!matchesExactly(s, p, head)) return std::nullopt;
    const std::size_t nameStart = p + head.size();
    // The name ends at the first "[", opener or white space, and white space means no match. The
    // opener differs between the two forms, hence a memo key for each.
    const std::size_t e = memo.finder(source ? ScanMemo::inlineSrcHead : ScanMemo::inlineCallHead)
                              .find(nameStart, n, [&](std::size_t i) {
                                  return s[i] == U'[' || s[i] == opener || s[i] == U'\t' || s[i] == U'\n' ||
                                         s[i] == U' ';
                              });
    if (e >= n || e == nameStart || (s[e] != U'[' && s[e] != opener)) return std::nullopt;
    InlineCallableMatch m;
    std::size_t i = e;
    std::optional<std::u32string> header;
    if (s[i] == U'[') {
        const auto close = memo.closerOf(i);
        if (!close) return std::nullopt;
        header = s.slice(i + 1, *close).scalars();
        i = *close + 1;
    }
    if (i >= n || s[i] != opener) return std::nullopt;
    const auto close = memo.closerOf(i);
    if (!close) return std::nullopt;
    if (source) {
        m.language = u32(s, nameStart, e);
        m.parameters = inlineHeaderValue(header);
        m.value = u32(s, i + 1, *close);
        m.end = *close + 1;
        return m;
    }
    // A call may have a second bracket group after its arguments; if that one is unclosed, the
    // match simply ends at ")". The value is the whole text, such as "call_f[:a](1)[:b]", while a
    // source block keeps only what is between the braces.
    i = *close + 1;
    if (i < n && s[i] == U'[') {
        if (auto endHeader = memo.closerOf(i)) i = *endHeader + 1;
    }
    m.value = u32(s, p, i);
    m.end = i;
    return m;
}

} // namespace voxlet::org
