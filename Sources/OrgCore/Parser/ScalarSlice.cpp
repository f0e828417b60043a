#include "OrgCore/Parser/detail/ScalarSlice.hpp"

#include "Base/UTF8.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace voxlet::org {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isASCII(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Four words a round, their high bits gathered before one test.
    for (; i + 32 <= n; i += 32) {
        std::uint64_t words[4];
        std::memcpy(words, s + i, 32);
        if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) return false;
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < n; ++i) {
        if (s[i] & 0x80) return false;
    }
    return true;
}

// Calls f(scalar) for each scalar of the bytes, ill-formed parts as U+FFFD.
template <class F>
void forEachScalar(std::string_view bytes, F&& f) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (s[i] < 0x80) {
            f(static_cast<char32_t>(s[i++]));
            continue;
        }
        const UTF8Step step = decodeUTF8At(bytes, i);
        f(step.valid ? step.scalar : kReplacement);
        i += step.length;
    }
}

// What is no scalar (a surrogate, or above U+10FFFF) reads as U+FFFD, as
// encoding it would write it.
void forEachScalar(std::u32string_view scalars, const auto& f) {
    for (const char32_t c : scalars) f((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? kReplacement : c);
}

template <class Unit, class Source>
void fill(const Source& source, Unit* out) {
    forEachScalar(source, [&out](char32_t c) { *out++ = static_cast<Unit>(c); });
}

// Calls f with the text's units as a typed pointer.
template <class F>
decltype(auto) dispatch(const ScalarText& text, F&& f) {
    switch (text.width()) {
    case 1: return f(text.units<std::uint8_t>());
    case 2: return f(text.units<char16_t>());
    default: return f(text.units<char32_t>());
    }
}

} // namespace

namespace {

// Well-formed UTF-8, decoded without checks: the scalar at s[i], and i moved past it.
inline char32_t decodeWellFormed(const std::uint8_t* s, std::size_t& i) {
    const std::uint8_t b = s[i];
    if (b < 0x80) return s[i++];
    if (b < 0xE0) {
        const char32_t c = (char32_t(b & 0x1F) << 6) | (s[i + 1] & 0x3F);
        i += 2;
        return c;
    }
    if (b < 0xF0) {
        const char32_t c = (char32_t(b & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        i += 3;
        return c;
    }
    const char32_t c = (char32_t(b & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) |
                       (char32_t(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    i += 4;
    return c;
}

template <class Unit>
void fillWellFormed(std::string_view bytes, Unit* out) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) *out++ = static_cast<Unit>(decodeWellFormed(s, i));
}

// The first index at or after `from` of the unit c in units of two or four
// bytes, or `size`: blocks of 32 units are tested whole (a loop without an
// early exit, which the compiler runs on vector registers) until one holds c.
template <class Unit>
std::size_t findWide(const Unit* units, std::size_t from, std::size_t size, Unit c) {
    constexpr std::size_t block = 32;
    std::size_t i = from;
    for (; i + block <= size; i += block) {
        unsigned found = 0;
        for (std::size_t k = 0; k < block; ++k) found |= units[i + k] == c;
        if (found != 0) break;
    }
    for (; i < size; ++i) {
        if (units[i] == c) return i;
    }
    return size;
}

// Units of the width a scalar needs: 1 below U+0100, 2 below U+10000, else 4.
unsigned widthOf(char32_t c) { return c < 0x100 ? 1 : c < 0x10000 ? 2 : 4; }

} // namespace

ScalarText::ScalarText(std::string_view utf8) {
    if (isASCII(utf8)) {
        units_ = utf8.data();
        size_ = utf8.size();
        return;
    }
    if (!isValidUTF8(utf8)) {
        copy(utf8);
        return;
    }
    // Well-formed text: one scalar per byte that continues none, and its
    // lead byte tells how wide the scalar is (C2 and C3 lead scalars below
    // U+0100, up to EF below U+10000).
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    std::size_t count = 0;
    std::uint8_t highestLead = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        count += (s[i] & 0xC0) != 0x80;
        highestLead = std::max(highestLead, (s[i] & 0xC0) == 0x80 ? std::uint8_t(0) : s[i]);
    }
    size_ = count;
    width_ = highestLead < 0xC4 ? 1 : highestLead < 0xF0 ? 2 : 4;
    storage_ = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size_, 1) * width_);
    units_ = storage_.get();
    switch (width_) {
    case 1: fillWellFormed(utf8, storage_.get()); break;
    case 2: fillWellFormed(utf8, reinterpret_cast<char16_t*>(storage_.get())); break;
    default: fillWellFormed(utf8, reinterpret_cast<char32_t*>(storage_.get())); break;
    }
}

ScalarText::ScalarText(std::u32string_view scalars) { copy(scalars); }

template <class Source>
void ScalarText::copy(const Source& source) {
    char32_t widest = 0;
    std::size_t count = 0;
    forEachScalar(source, [&](char32_t c) {
        ++count;
        widest = std::max(widest, c);
    });
    size_ = count;
    width_ = widthOf(widest);
    storage_ = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size_, 1) * width_);
    units_ = storage_.get();
    switch (width_) {
    case 1: fill(source, storage_.get()); break;
    case 2: fill(source, reinterpret_cast<char16_t*>(storage_.get())); break;
    default: fill(source, reinterpret_cast<char32_t*>(storage_.get())); break;
    }
}

void ScalarText::appendUTF8(std::string& out, std::size_t from, std::size_t count) const {
    assert(from + count <= size_);
    if (inPlace()) {
        out.append(static_cast<const char*>(units_) + from, count);
        return;
    }
    dispatch(*this, [&](const auto* units) {
        // The exact length first, then the bytes written in place.
        std::size_t bytes = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            const char32_t c = units[i];
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        }
        const std::size_t at = out.size();
        out.resize(at + bytes);
        auto* o = reinterpret_cast<std::uint8_t*>(out.data() + at);
        for (std::size_t i = from; i < from + count; ++i) {
            char32_t c = units[i];
            if (c < 0x80) {
                *o++ = static_cast<std::uint8_t>(c);
                continue;
            }
            // Decoded text holds no surrogate and nothing above U+10FFFF.
            if (c < 0x800) {
                *o++ = static_cast<std::uint8_t>(0xC0 | (c >> 6));
            } else if (c < 0x10000) {
                *o++ = static_cast<std::uint8_t>(0xE0 | (c >> 12));
                *o++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            } else {
                *o++ = static_cast<std::uint8_t>(0xF0 | (c >> 18));
                *o++ = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
                *o++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            }
            *o++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        }
    });
}

std::string ScalarText::utf8(std::size_t from, std::size_t count) const {
    std::string out;
    if (inPlace()) {
        out.assign(static_cast<const char*>(units_) + from, count);
    } else {
        out.reserve(count);
        appendUTF8(out, from, count);
    }
    return out;
}

std::u32string ScalarText::scalars(std::size_t from, std::size_t count) const {
    assert(from + count <= size_);
    return dispatch(*this, [&](const auto* units) { return std::u32string(units + from, units + from + count); });
}

std::size_t ScalarText::find(char32_t c, std::size_t from, std::size_t to) const {
    to = std::min(to, size_);
    if (from >= to) return to;
    return dispatch(*this, [&](const auto* units) -> std::size_t {
        using Unit = std::remove_cv_t<std::remove_pointer_t<decltype(units)>>;
        if constexpr (sizeof(Unit) == 1) {
            if (c >= 0x100) return to;
            const void* hit = std::memchr(units + from, static_cast<int>(c), to - from);
            return hit ? static_cast<std::size_t>(static_cast<const Unit*>(hit) - units) : to;
        } else {
            if (sizeof(Unit) == 2 && c >= 0x10000) return to;
            return findWide(units, from, to, static_cast<Unit>(c));
        }
    });
}

bool ScalarText::matches(std::size_t i, std::u32string_view word) const {
    if (i > size_ || word.size() > size_ - i) return false;
    return dispatch(*this, [&](const auto* units) {
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (static_cast<char32_t>(units[i + k]) != word[k]) return false;
        }
        return true;
    });
}


std::string stringFromScalars(std::u32string_view scalars) { return encodeUTF8(scalars); }

} // namespace voxlet::org
