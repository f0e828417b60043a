#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace voxlet::org {

// The whole source of one parse as Unicode scalars, numbered from 0, each in
// the narrowest unit that holds every scalar of the text: text of ASCII alone
// is read in place from its own UTF-8 bytes (no copy); other text is decoded
// once into units of one byte (every scalar below U+0100), two bytes (below
// U+10000) or four. Ill-formed UTF-8 reads as U+FFFD, one per maximal
// ill-formed subpart. The text must outlive every slice of it; an in-place
// text also borrows its bytes, which must outlive it.
class ScalarText {
public:
    explicit ScalarText(std::string_view utf8);
    // Scalars given as UTF-32, copied into the narrowest units that hold them
    // (a surrogate or a value above U+10FFFF as U+FFFD).
    explicit ScalarText(std::u32string_view scalars);
    ScalarText(const ScalarText&) = delete;
    ScalarText& operator=(const ScalarText&) = delete;

    std::size_t size() const { return size_; }
    // Bytes per scalar: 1, 2 or 4.
    unsigned width() const { return width_; }
    // Whether the units are the source's own UTF-8 bytes (ASCII alone).
    bool inPlace() const { return storage_ == nullptr; }

    char32_t operator[](std::size_t i) const {
        assert(i < size_);
        switch (width_) {
        case 1: return static_cast<const std::uint8_t*>(units_)[i];
        case 2: return static_cast<const char16_t*>(units_)[i];
        default: return static_cast<const char32_t*>(units_)[i];
        }
    }
    // The first unit, of the text's width.
    const void* data() const { return units_; }
    // The units as an array of Unit, which must be of the text's width.
    template <class Unit>
    const Unit* units() const {
        assert(sizeof(Unit) == width_);
        return static_cast<const Unit*>(units_);
    }

    // UTF-8 of the scalars from ..< from + count.
    std::string utf8(std::size_t from, std::size_t count) const;
    void appendUTF8(std::string& out, std::size_t from, std::size_t count) const;
    // The scalars from ..< from + count as UTF-32.
    std::u32string scalars(std::size_t from, std::size_t count) const;
    // The first index in from ..< to that holds `c`, or `to` (the whole
    // rest of the text by default).
    std::size_t find(char32_t c, std::size_t from = 0, std::size_t to = SIZE_MAX) const;
    // Whether the scalars at i read `word` exactly.
    bool matches(std::size_t i, std::u32string_view word) const;

private:
    template <class Source>
    void copy(const Source& source);

    const void* units_ = nullptr;
    std::size_t size_ = 0;
    unsigned width_ = 1;
    std::unique_ptr<std::uint8_t[]> storage_;
};

// One parse's scalar source; every line and every object scan is a window
// into it, kept alive by the parse for as long as any slice of it is used.
using ScalarBuffer = const ScalarText*;

// A window of `count` scalars starting at `base` in a shared scalar buffer.
// Indices run 0 ..< count; element i is buffer[base + i]. Slices never copy.
// A slice keeps its first unit and the width at hand: every read of a
// scalar is one load, without going through the buffer. A parse keeps one
// slice per line, so the slice stays three words: the width rides in the
// low bits of the buffer's address and the base is found from the first unit.
class ScalarSlice {
public:
    ScalarSlice() = default;
    ScalarSlice(ScalarBuffer buffer, std::size_t base, std::size_t count)
        : tagged_(tagged(buffer)), units_(static_cast<const std::uint8_t*>(buffer->data()) + base * buffer->width()),
          count_(count) {
        assert(buffer && base + count <= buffer->size());
    }
    // The whole buffer.
    explicit ScalarSlice(ScalarBuffer buffer)
        : tagged_(tagged(buffer)), units_(buffer ? static_cast<const std::uint8_t*>(buffer->data()) : nullptr),
          count_(buffer ? buffer->size() : 0) {}

    // A view of indices lower ..< upper that keeps this slice's numbering.
    class View {
    public:
        View(const ScalarSlice& slice, std::size_t lower, std::size_t upper)
            : slice_(&slice), lower_(lower), upper_(upper) {}
        std::size_t startIndex() const { return lower_; }
        std::size_t endIndex() const { return upper_; }
        std::size_t size() const { return upper_ - lower_; }
        char32_t operator[](std::size_t i) const {
            assert(i >= lower_ && i < upper_);
            return (*slice_)[i];
        }
        // The same scalars as a slice of their own, numbered from 0.
        ScalarSlice rebased() const { return slice_->slice(lower_, upper_); }

    private:
        const ScalarSlice* slice_;
        std::size_t lower_;
        std::size_t upper_;
    };

    ScalarBuffer buffer() const { return reinterpret_cast<ScalarBuffer>(tagged_ & ~widthBits); }
    std::size_t base() const {
        const ScalarBuffer text = buffer();
        if (!text) return 0;
        return static_cast<std::size_t>(units_ - static_cast<const std::uint8_t*>(text->data())) >> shift();
    }
    std::size_t count() const { return count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    char32_t operator[](std::size_t i) const {
        assert(i < count_);
        switch (shift()) {
        case 0: return units_[i];
        case 1: return reinterpret_cast<const char16_t*>(units_)[i];
        default: return reinterpret_cast<const char32_t*>(units_)[i];
        }
    }
    // The scalar at i, or 0 when i lies outside the slice (a sentinel that
    // no grammar accepts as a marker).
    char32_t at(std::size_t i) const { return i < count_ ? (*this)[i] : U'\0'; }

    View operator()(std::size_t lower, std::size_t upper) const {
        assert(lower <= upper && upper <= count_);
        return View(*this, lower, upper);
    }
    // Indices lower ..< upper as a new slice numbered from 0.
    ScalarSlice slice(std::size_t lower, std::size_t upper) const {
        assert(lower <= upper && upper <= count_);
        ScalarSlice part = *this;
        part.units_ = units_ + (lower << shift());
        part.count_ = upper - lower;
        return part;
    }
    // Indices from `lower` to the end as a new slice numbered from 0.
    ScalarSlice slice(std::size_t lower) const { return slice(lower, count_); }
    std::size_t indexAfter(std::size_t i) const { assert(i < count_); return i + 1; }
    std::size_t indexBefore(std::size_t i) const { assert(i > 0 && i <= count_); return i - 1; }

    // The slice's scalars as UTF-32 (a copy).
    std::u32string scalars() const { return buffer() ? buffer()->scalars(base(), count_) : std::u32string(); }
    // The first index at or after `from` that holds `c`, or count(); the
    // search never looks past the slice.
    std::size_t find(char32_t c, std::size_t from = 0) const {
        const ScalarBuffer text = buffer();
        if (!text || from >= count_) return count_;
        const std::size_t at = base();
        return text->find(c, at + from, at + count_) - at;
    }
    // Whether the scalars at i read `word` exactly.
    bool matches(std::size_t i, std::u32string_view word) const {
        if (i > count_ || word.size() > count_ - i) return false;
        // Most tries fail at the first scalar.
        return word.empty() || ((*this)[i] == word[0] && buffer()->matches(base() + i, word));
    }
    // Calls f with a pointer to the slice's first unit, typed by the text's
    // width (std::uint8_t, char16_t or char32_t), and returns its result.
    template <class F>
    decltype(auto) withUnits(F&& f) const {
        switch (shift()) {
        case 0: return f(units_);
        case 1: return f(reinterpret_cast<const char16_t*>(units_));
        default: return f(reinterpret_cast<const char32_t*>(units_));
        }
    }

private:
    static constexpr std::uintptr_t widthBits = 3;
    static_assert(alignof(ScalarText) > widthBits, "the width needs two free bits of the text's address");
    // log2 of the width (0, 1 or 2) in the low bits of the text's address.
    static std::uintptr_t tagged(ScalarBuffer buffer) {
        if (!buffer) return 0;
        const unsigned width = buffer->width();
        return reinterpret_cast<std::uintptr_t>(buffer) | (width == 1 ? 0u : width == 2 ? 1u : 2u);
    }
    unsigned shift() const { return static_cast<unsigned>(tagged_ & widthBits); }

    std::uintptr_t tagged_ = 0;
    const std::uint8_t* units_ = nullptr;
    std::size_t count_ = 0;
};
static_assert(sizeof(ScalarSlice) == 3 * sizeof(void*), "a parse keeps one slice per line");

// UTF-8 of exactly the slice's scalars: of text read in place, its bytes.
inline std::string stringFromScalars(const ScalarSlice& slice) {
    const ScalarBuffer buffer = slice.buffer();
    if (!buffer) return std::string();
    if (buffer->inPlace()) return std::string(static_cast<const char*>(buffer->data()) + slice.base(), slice.count());
    return buffer->utf8(slice.base(), slice.count());
}
std::string stringFromScalars(std::u32string_view scalars);

} // namespace voxlet::org
