#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Small line and ASCII helpers of the text-preparation code.
namespace voxlet::text_detail {

// The text split at every "\n" (an empty text gives one empty line).
inline std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The lines of a text as splitLines gives them, found as the walk goes:
// a text of short lines costs no vector of sixteen bytes a line.
class LineRange {
public:
    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(std::string_view text, std::size_t start) : text_(text), start_(start) { findEnd(); }
        std::string_view operator*() const noexcept { return text_.substr(start_, end_ - start_); }
        iterator& operator++() noexcept {
            start_ = end_ >= text_.size() ? kDone : end_ + 1;
            findEnd();
            return *this;
        }
        void operator++(int) noexcept { ++*this; }
        bool operator==(const iterator& other) const noexcept { return start_ == other.start_; }

    private:
        static constexpr std::size_t kDone = std::string_view::npos;
        void findEnd() noexcept {
            if (start_ == kDone) return;
            end_ = std::min(text_.find('\n', start_), text_.size());
        }
        std::string_view text_;
        std::size_t start_ = kDone;
        std::size_t end_ = 0;
    };

    explicit LineRange(std::string_view text) : text_(text) {}
    iterator begin() const { return iterator(text_, 0); }
    iterator end() const { return iterator(); }

private:
    std::string_view text_;
};

inline LineRange eachLine(std::string_view text) { return LineRange(text); }

// The lines of a text by number, as splitLines would index them. Only where
// every 32nd line starts is kept (a quarter of a byte a line at most), and
// the bounds of the lines of the last two blocks of 32 asked for, one for
// even blocks and one for odd: a walk forward, or a look across a block's
// edge and back, costs what it passes over.
class LineIndex {
public:
    explicit LineIndex(std::string_view text) : text_(text) {
        blockStarts_.push_back(0);
        std::size_t count = 1;
        for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
            if (count % kStride == 0) blockStarts_.push_back(at + 1);
            ++count;
        }
        size_ = count;
    }

    std::size_t size() const noexcept { return size_; }

    std::string_view operator[](std::size_t index) const noexcept {
        const std::size_t block = index / kStride;
        Block& cached = cache_[block % 2];
        if (cached.block != block) load(cached, block);
        const std::size_t start = cached.starts[index % kStride];
        return text_.substr(start, cached.ends[index % kStride] - start);
    }

private:
    static constexpr std::size_t kStride = 32;
    struct Block {
        std::size_t block = static_cast<std::size_t>(-1);
        std::size_t starts[kStride] = {};
        std::size_t ends[kStride] = {};
    };

    void load(Block& cached, std::size_t block) const noexcept {
        std::size_t start = blockStarts_[block];
        const std::size_t lines = std::min(kStride, size_ - block * kStride);
        for (std::size_t i = 0; i < lines; ++i) {
            cached.starts[i] = start;
            cached.ends[i] = std::min(text_.find('\n', start), text_.size());
            start = cached.ends[i] + 1;
        }
        cached.block = block;
    }

    std::string_view text_;
    std::vector<std::size_t> blockStarts_;
    std::size_t size_ = 0;
    mutable Block cache_[2];
};

inline std::vector<std::string_view> splitOn(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
}

template <typename Pieces>
std::string joined(const Pieces& pieces, std::string_view separator) {
    std::string result;
    bool first = true;
    for (const auto& piece : pieces) {
        if (!first) result.append(separator);
        first = false;
        result.append(piece);
    }
    return result;
}

// ASCII case mapping: every marker and keyword compared this way is ASCII.
inline std::string asciiUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}
inline std::string asciiLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}
inline bool startsWithNoCase(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size()) return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upperPrefix[i]) return false;
    }
    return true;
}
inline bool equalsNoCase(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() && startsWithNoCase(text, upper);
}
inline bool isASCIILetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isASCIIDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Punctuation that closes a sentence for the renderers: . ! ? : ; ,
inline bool isSentenceEnd(char32_t c) {
    return c == '.' || c == '!' || c == '?' || c == ':' || c == ';' || c == ',';
}

} // namespace voxlet::text_detail
