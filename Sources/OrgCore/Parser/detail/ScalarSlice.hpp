#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace voxlet::org {

// The whole source of one parse as Unicode scalars; every line and every
// object scan is a window into one such buffer, which the parse keeps alive
// for as long as any slice of it is used.
using ScalarBuffer = const std::u32string*;

// A window of `count` scalars starting at `base` in a shared scalar buffer.
// Indices run 0 ..< count; element i is buffer[base + i]. Slices never copy.
class ScalarSlice {
public:
    ScalarSlice() = default;
    ScalarSlice(ScalarBuffer buffer, std::size_t base, std::size_t count)
        : buffer_(buffer), base_(base), count_(count) {
        assert(buffer_ && base_ + count_ <= buffer_->size());
    }
    // The whole buffer.
    explicit ScalarSlice(ScalarBuffer buffer) : buffer_(buffer), base_(0), count_(buffer_ ? buffer_->size() : 0) {}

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

    ScalarBuffer buffer() const { return buffer_; }
    std::size_t base() const { return base_; }
    std::size_t count() const { return count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    char32_t operator[](std::size_t i) const {
        assert(i < count_);
        return (*buffer_)[base_ + i];
    }
    // The scalar at i, or 0 when i lies outside the slice (a sentinel that
    // no grammar accepts as a marker).
    char32_t at(std::size_t i) const { return i < count_ ? (*buffer_)[base_ + i] : U'\0'; }

    View operator()(std::size_t lower, std::size_t upper) const {
        assert(lower <= upper && upper <= count_);
        return View(*this, lower, upper);
    }
    // Indices lower ..< upper as a new slice numbered from 0.
    ScalarSlice slice(std::size_t lower, std::size_t upper) const {
        assert(lower <= upper && upper <= count_);
        return ScalarSlice(buffer_, base_ + lower, upper - lower);
    }
    std::size_t indexAfter(std::size_t i) const { assert(i < count_); return i + 1; }
    std::size_t indexBefore(std::size_t i) const { assert(i > 0 && i <= count_); return i - 1; }

    // The storage as one contiguous block.
    std::u32string_view view() const {
        return buffer_ ? std::u32string_view(buffer_->data() + base_, count_) : std::u32string_view();
    }
    const char32_t* begin() const { return buffer_ ? buffer_->data() + base_ : nullptr; }
    const char32_t* end() const { return begin() + count_; }

private:
    ScalarBuffer buffer_ = nullptr;
    std::size_t base_ = 0;
    std::size_t count_ = 0;
};

// UTF-8 of exactly the slice's scalars.
std::string stringFromScalars(const ScalarSlice& slice);
std::string stringFromScalars(std::u32string_view scalars);

} // namespace voxlet::org
