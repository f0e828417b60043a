#include "OrgCore/Parser/detail/OrgCharacterClasses.hpp"

#include "OrgCore/Parser/detail/OrgCharacterTables.hpp"
#include "Base/UTF8.hpp"

#include <algorithm>
#include <array>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace voxlet::org {

namespace {

using tables::RangeTable;
using AsciiTable = std::array<bool, 128>;

AsciiTable asciiOf(const RangeTable& t) {
    AsciiTable a{};
    for (char32_t c = 0; c < 128; ++c) a[c] = t.contains(c);
    return a;
}

const AsciiTable& alphaASCII() { static const AsciiTable t = asciiOf(tables::emacsAlphaRanges); return t; }
const AsciiTable& alnumASCII() { static const AsciiTable t = asciiOf(tables::emacsAlnumRanges); return t; }
const AsciiTable& wordASCII() { static const AsciiTable t = asciiOf(tables::emacsWordRanges); return t; }
const AsciiTable& suppressASCII() { static const AsciiTable t = asciiOf(tables::plainLinkBoundarySuppressRanges); return t; }
const AsciiTable& punctuationASCII() { static const AsciiTable t = asciiOf(tables::punctuationRanges); return t; }

struct Mapping {
    char32_t from;
    char32_t to;
};

// Foldings Emacs applies that the plain lower-case mapping does not give.
constexpr Mapping radioCanonExtra[] = {
    {0x00B5, 0x03BC}, {0x0345, 0x03B9}, {0x03C2, 0x03C3}, {0x03D0, 0x03B2}, {0x03D1, 0x03B8},
    {0x03D5, 0x03C6}, {0x03D6, 0x03C0}, {0x03F0, 0x03BA}, {0x03F1, 0x03C1}, {0x03F5, 0x03B5},
    {0x1C80, 0x0432}, {0x1C81, 0x0434}, {0x1C82, 0x043E}, {0x1C83, 0x0441}, {0x1C84, 0x0442},
    {0x1C85, 0x0442}, {0x1C86, 0x044A}, {0x1C87, 0x0463}, {0x1C88, 0xA64B}, {0x1E9B, 0x1E61},
    {0x1FBE, 0x03B9},
};

// Scalars whose lower-case mapping Emacs does not apply.
constexpr tables::ScalarRange radioCanonDeclined[] = {
    {0x1C89, 0x1C89}, {0x212A, 0x212A}, {0xA7CB, 0xA7CC}, {0xA7CE, 0xA7CE}, {0xA7D2, 0xA7D2},
    {0xA7D4, 0xA7D4}, {0xA7DA, 0xA7DA}, {0xA7DC, 0xA7DC}, {0x10D50, 0x10D65}, {0x16EA0, 0x16EB8},
};

bool inUpcaseDeclined(char32_t c) {
    switch (c) {
    case 0x0131: case 0x017F: case 0x019B: case 0x0264: case 0x1C8A:
    case 0xA7CD: case 0xA7CF: case 0xA7D3: case 0xA7D5: case 0xA7DB:
        return true;
    default:
        return (c >= 0x10D70 && c <= 0x10D85) || (c >= 0x16EBB && c <= 0x16ED3);
    }
}

// The platform's full case mapping of a one-scalar text.
std::u32string fullCaseMapping(char32_t c, bool upper) {
    UChar src[2];
    int32_t srcLen = 0;
    UBool error = false;
    U16_APPEND(src, srcLen, 2, static_cast<UChar32>(c), error);
    if (error) return std::u32string(1, c);
    UChar dst[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = upper ? u_strToUpper(dst, 16, src, srcLen, "", &status)
                              : u_strToLower(dst, 16, src, srcLen, "", &status);
    if (U_FAILURE(status) || len > 16) return std::u32string(1, c);
    std::u32string out;
    for (int32_t i = 0; i < len;) {
        UChar32 cp;
        U16_NEXT(dst, i, len, cp);
        out.push_back(static_cast<char32_t>(cp));
    }
    return out;
}

} // namespace

bool isEmacsAlpha(char32_t c) { return c < 128 ? alphaASCII()[c] : tables::emacsAlphaRanges.contains(c); }
bool isEmacsAlnum(char32_t c) { return c < 128 ? alnumASCII()[c] : tables::emacsAlnumRanges.contains(c); }
bool isEmacsWord(char32_t c) { return c < 128 ? wordASCII()[c] : tables::emacsWordRanges.contains(c); }

bool isRadioBoundary(char32_t c) { return !tables::radioBlockingRanges.contains(c); }

char32_t radioCanon(char32_t c) {
    if (c < 128) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    for (const auto& m : radioCanonExtra) {
        if (m.from == c) return m.to;
    }
    for (const auto& r : radioCanonDeclined) {
        if (c >= r.lower && c <= r.upper) return c;
    }
    const std::u32string lowered = fullCaseMapping(c, false);
    return lowered.size() == 1 ? lowered[0] : c;
}

std::u32string emacsUpcased(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 128) {
            out.push_back((c >= 'a' && c <= 'z') ? c - 32 : c);
        } else if (inUpcaseDeclined(c)) {
            out.push_back(c);
        } else {
            out += fullCaseMapping(c, true);
        }
    }
    return out;
}

std::string emacsUpcased(std::string_view utf8) { return encodeUTF8(emacsUpcased(decodeUTF8(utf8))); }

std::u32string asciiLowered(std::u32string_view text) {
    std::u32string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c += 32;
    }
    return out;
}

std::string asciiLowered(std::string_view utf8) {
    std::string out(utf8);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

bool isBorderWhitespace(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0C: case 0x20: case 0xA0: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200B;
    }
}

bool isPreChar(char32_t c) {
    return isBorderWhitespace(c) || c == '-' || c == '(' || c == '{' || c == '\'' || c == '"';
}

bool plainLinkBoundarySuppresses(char32_t c) {
    return c < 128 ? suppressASCII()[c] : tables::plainLinkBoundarySuppressRanges.contains(c);
}

bool isUnicodePunctuation(char32_t c) {
    return c < 128 ? punctuationASCII()[c] : tables::punctuationRanges.contains(c);
}

} // namespace voxlet::org
