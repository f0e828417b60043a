#include "OrgCore/OrgUtf8.hpp"

#include <cstdint>

namespace voxlet::org {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out(text.size(), U'\0');
    char32_t* o = out.data();
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b0 = s[i];
        if (b0 < 0x80) {
            *o++ = b0;
            ++i;
            continue;
        }
        std::size_t need;
        char32_t value;
        std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            value = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            value = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;      // no overlong forms
            if (b0 == 0xED) hi = 0x9F;      // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            value = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;      // no overlong forms
            if (b0 == 0xF4) hi = 0x8F;      // nothing above U+10FFFF
        } else {
            *o++ = kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            const std::uint8_t lower = k == 0 ? lo : 0x80;
            const std::uint8_t upper = k == 0 ? hi : 0xBF;
            if (j >= n || s[j] < lower || s[j] > upper) {
                ok = false;
                break;
            }
            value = (value << 6) | (s[j] & 0x3F);
        }
        // A failed sequence is replaced once, up to the byte that broke it,
        // which is then read again as the start of what follows.
        *o++ = ok ? value : kReplacement;
        i = j;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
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

std::string encodeUtf8(std::u32string_view scalars) {
    std::string out;
    std::size_t i = 0;
    // ASCII, by far the most frequent text, is copied byte by byte.
    while (i < scalars.size() && scalars[i] < 0x80) ++i;
    out.resize(i);
    for (std::size_t k = 0; k < i; ++k) out[k] = static_cast<char>(scalars[k]);
    if (i == scalars.size()) return out;
    out.reserve(scalars.size() + (scalars.size() - i) * 3);
    for (; i < scalars.size(); ++i) appendUtf8(out, scalars[i]);
    return out;
}

} // namespace voxlet::org
