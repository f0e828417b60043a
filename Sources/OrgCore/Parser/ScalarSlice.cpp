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

void forEachScalar(std::u32string_view scalars, const auto& f) {
    for (const char32_t c : scalars) f(c);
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

ScalarText::ScalarText(std::string_view utf8) {
    if (isASCII(utf8)) {
        units_ = utf8.data();
        size_ = utf8.size();
        return;
    }
    copy(utf8);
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
    width_ = widest < 0x100 ? 1 : widest < 0x10000 ? 2 : 4;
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
        for (std::size_t i = from; i < from + count; ++i) voxlet::appendUTF8(out, units[i]);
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

std::size_t ScalarText::find(char32_t c, std::size_t from) const {
    if (from >= size_) return size_;
    return dispatch(*this, [&](const auto* units) -> std::size_t {
        using Unit = std::remove_cv_t<std::remove_pointer_t<decltype(units)>>;
        if constexpr (sizeof(Unit) == 1) {
            if (c >= 0x100) return size_;
            const void* hit = std::memchr(units + from, static_cast<int>(c), size_ - from);
            return hit ? static_cast<std::size_t>(static_cast<const Unit*>(hit) - units) : size_;
        } else {
            if (sizeof(Unit) == 2 && c >= 0x10000) return size_;
            const auto* hit = std::find(units + from, units + size_, static_cast<Unit>(c));
            return static_cast<std::size_t>(hit - units);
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

std::string stringFromScalars(const ScalarSlice& slice) {
    return slice.buffer() ? slice.buffer()->utf8(slice.base(), slice.count()) : std::string();
}

std::string stringFromScalars(std::u32string_view scalars) { return encodeUTF8(scalars); }

} // namespace voxlet::org
