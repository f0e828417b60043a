#pragma once

// Small helpers shared by the parser's files.

#include "OrgCore/Tree/OrgError.hpp"
#include "OrgCore/Parser/detail/OrgParser.hpp"
#include "Base/UTF8.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace voxlet::org::detail {

constexpr const char* baseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') name = p + 1;
    }
    return name;
}

// "OrgCore/OrgParserLinks" for the source file .../OrgCore/OrgParserLinks.cpp.
std::string sourceIdentifier(const char* file);

[[noreturn]] void refuse(const char* message, const char* file, int line);

} // namespace voxlet::org::detail

// Ends the whole parse with OrgError::notImplemented, naming this statement.
#define ORG_REFUSE(message) ::voxlet::org::detail::refuse((message), ::voxlet::org::detail::baseName(__FILE__), __LINE__)
#define ORG_NESTING_LEVEL(guard) ::voxlet::org::NestingLevel orgNestingLevel_((guard), ::voxlet::org::detail::baseName(__FILE__), __LINE__)

namespace voxlet::org::detail {

inline bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }
inline bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
inline bool isAsciiAlnum(char32_t c) { return isDigit(c) || isAsciiLetter(c); }
inline char32_t lowerAscii(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; }

// Whether a line whose first scalar after its blanks is `lead` (0 for a
// blank line) may be anything but paragraph text. Every element but a
// paragraph, and every line that ends one, opens after its blanks with one
// of these: "#" (keywords, blocks, comments), "-", "+", "*" and digits
// (bullets, rules, headlines), "|" (tables), ":" (drawers, fixed width),
// "\\" (environments), "%" (diary sexps), "[" (footnote definitions) and "c"
// (clock lines). Most lines of prose open with none of them, and skip every
// line test at once.
inline bool mayOpenElement(char32_t lead) {
    switch (lead) {
    case U'\0': case U'#': case U'-': case U'+': case U'*': case U'|': case U':': case U'\\': case U'%':
    case U'[': case U'c': case U'C':
        return true;
    default:
        return isDigit(lead);
    }
}

inline std::string u8(std::u32string_view s) { return encodeUTF8(s); }
inline std::string u8(const ScalarSlice& s) { return stringFromScalars(s); }
inline std::string u8(const ScalarSlice& s, std::size_t from, std::size_t to) {
    return stringFromScalars(s.slice(from, to));
}
// Appends the UTF-8 of the slice's scalars.
inline void appendText(std::string& out, const ScalarSlice& s) {
    if (s.buffer()) s.buffer()->appendUTF8(out, s.base(), s.count());
}
inline std::u32string u32(const ScalarSlice& s, std::size_t from, std::size_t to) {
    return s.slice(from, to).scalars();
}

inline std::size_t skipBlanks(const ScalarSlice& s, std::size_t i) {
    while (i < s.count() && isBlank(s[i])) ++i;
    return i;
}
// The end of the slice without its trailing blanks (never below `from`).
inline std::size_t trimmedEnd(const ScalarSlice& s, std::size_t from = 0) {
    std::size_t e = s.count();
    while (e > from && isBlank(s[e - 1])) --e;
    return e;
}
// Whether the scalars at i read `word`, letters "A" to "Z" of the slice folded to lower case.
inline bool matchesFolded(const ScalarSlice& s, std::size_t i, std::u32string_view word) {
    if (i + word.size() > s.count()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lowerAscii(s[i + k]) != word[k]) return false;
    }
    return true;
}
inline bool matchesExactly(const ScalarSlice& s, std::size_t i, std::u32string_view word) {
    return s.matches(i, word);
}
// The text of a comment or fixed-width line: after its marker ("#" or ":")
// and the one space that may follow it.
inline ScalarSlice afterLineMarker(const ScalarSlice& t) {
    std::size_t k = skipBlanks(t, 0) + 1;
    if (k < t.count()) ++k;
    return t.slice(std::min(k, t.count()));
}
inline std::u32string_view trimBlanks(std::u32string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}
// The slice without its leading and trailing blanks.
inline ScalarSlice trimBlanks(const ScalarSlice& s) {
    const std::size_t a = skipBlanks(s, 0);
    return s.slice(a, trimmedEnd(s, a));
}

} // namespace voxlet::org::detail

namespace voxlet::org::detail {

// UTF-8 of the source scalars from..to of a line's buffer.
inline std::string sourceText(const OrgParser::Line& anyLine, std::size_t from, std::size_t to) {
    return anyLine.text.buffer()->utf8(from, to - from);
}

// The first of lines a ..< b that is not blank (or b), and how many blank
// lines come before it.
std::pair<std::size_t, std::size_t> contentsStartOf(const std::vector<OrgParser::Line>& lines, std::size_t a, std::size_t b);

// Footnote reference grammar, shared by the element dispatcher (a definition
// label at column 0) and the object scanner.
struct FootnoteMatch {
    std::size_t end = 0;
    std::optional<std::u32string> label;
    std::optional<std::pair<std::size_t, std::size_t>> body;
};
class ScanMemo;
std::optional<FootnoteMatch> footnoteMatch(const ScalarSlice& s, std::size_t p, ScanMemo* memo);

} // namespace voxlet::org::detail
