#include "Base/UTF8.hpp"

#include <cstdint>
#include <cstring>

namespace voxlet {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";

// Decodes the sequence that starts with the non-ASCII byte at s[i]. The
// allowed range of the second byte excludes overlong forms, surrogates and
// values above U+10FFFF; a failed sequence ends at the byte that broke it,
// which is then read again as the start of what follows.
inline UTF8Step decodeNonASCII(const std::uint8_t* s, std::size_t n, std::size_t i) noexcept {
    const std::uint8_t b0 = s[i];
    std::size_t need;
    char32_t value;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 1, false};
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        const std::uint8_t lower = k == 0 ? lo : 0x80;
        const std::uint8_t upper = k == 0 ? hi : 0xBF;
        if (j >= n || s[j] < lower || s[j] > upper) return {0, j - i, false};
        value = (value << 6) | (s[j] & 0x3F);
    }
    return {value, j - i, true};
}

inline const std::uint8_t* unsignedBytes(std::string_view bytes) noexcept {
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// Where the next ill-formed sequence at or after `from` starts, and the length
// of its maximal ill-formed subpart; `n` when there is none. Plain ASCII runs,
// the common case, are skipped without decoding.
struct IllFormed {
    std::size_t offset;
    std::size_t length;
};

inline IllFormed nextIllFormed(const std::uint8_t* s, std::size_t n, std::size_t from) noexcept {
    std::size_t i = from;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            // Most text is ASCII: eight bytes at a time while no high bit is set.
            while (i + 8 <= n) {
                std::uint64_t word;
                std::memcpy(&word, s + i, sizeof word);
                if ((word & 0x8080808080808080ULL) != 0) break;
                i += 8;
            }
            continue;
        }
        const UTF8Step step = decodeNonASCII(s, n, i);
        if (!step.valid) return {i, step.length};
        i += step.length;
    }
    return {n, 0};
}

} // namespace

UTF8Step decodeUTF8At(std::string_view bytes, std::size_t offset) noexcept {
    const std::uint8_t* s = unsignedBytes(bytes);
    if (s[offset] < 0x80) return {s[offset], 1, true};
    return decodeNonASCII(s, bytes.size(), offset);
}

bool isValidUTF8(std::string_view bytes) noexcept {
    return nextIllFormed(unsignedBytes(bytes), bytes.size(), 0).offset == bytes.size();
}

std::u32string decodeUTF8(std::string_view bytes) {
    std::u32string out(bytes.size(), U'\0');
    char32_t* o = out.data();
    const std::uint8_t* s = unsignedBytes(bytes);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            *o++ = s[i++];
            continue;
        }
        const UTF8Step step = decodeNonASCII(s, n, i);
        *o++ = step.valid ? step.scalar : kReplacement;
        i += step.length;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

void appendUTF8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encodeUTF8(std::u32string_view scalars) {
    std::string out;
    std::size_t i = 0;
    // ASCII, by far the most frequent text, is copied byte by byte.
    while (i < scalars.size() && scalars[i] < 0x80) ++i;
    out.resize(i);
    for (std::size_t k = 0; k < i; ++k) out[k] = static_cast<char>(scalars[k]);
    if (i == scalars.size()) return out;
    out.reserve(scalars.size() + (scalars.size() - i) * 3);
    for (; i < scalars.size(); ++i) appendUTF8(out, scalars[i]);
    return out;
}

void appendRepairedUTF8(std::string& out, std::string_view bytes) {
    const std::uint8_t* s = unsignedBytes(bytes);
    std::size_t runStart = 0;
    for (;;) {
        const IllFormed bad = nextIllFormed(s, bytes.size(), runStart);
        out.append(bytes.substr(runStart, bad.offset - runStart));
        if (bad.offset == bytes.size()) return;
        out.append(kReplacementUTF8);
        runStart = bad.offset + bad.length;
    }
}

std::string replacingInvalidUTF8(std::string bytes) {
    if (isValidUTF8(bytes)) return bytes;
    std::string repaired;
    repaired.reserve(bytes.size() + 8);
    appendRepairedUTF8(repaired, bytes);
    return repaired;
}

} // namespace voxlet
