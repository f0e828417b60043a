#pragma once

#include "Base/UTF8.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Character services shared by the text-preparation code. Every function here
// expects well-formed UTF-8: the public entry points repair their input first.
namespace voxlet::text_detail {

// decodeUTF8At, with an ASCII byte (most of any text) decoded in line.
inline UTF8Step stepAt(std::string_view text, std::size_t offset) noexcept {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) return UTF8Step{byte, 1, true};
    return decodeUTF8At(text, offset);
}

bool isNonASCIIWhiteSpace(char32_t scalar) noexcept;
// The White_Space property: what "white space and new lines" means here.
inline bool isWhiteSpace(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
    return isNonASCIIWhiteSpace(scalar);
}
// The space separators and the tab: what "spaces and tabs" means here.
bool isSpaceOrTab(char32_t scalar) noexcept;

// Whether no byte has its high bit set (eight bytes at a time).
bool isASCII(std::string_view text) noexcept;

// The first and the last scalar of a text (0 for an empty text).
char32_t firstScalar(std::string_view text) noexcept;
char32_t lastScalar(std::string_view text) noexcept;

std::string_view trimmedWhiteSpace(std::string_view text) noexcept;
std::string_view trimmedSpacesAndTabs(std::string_view text) noexcept;
bool containsWhiteSpace(std::string_view text) noexcept;

// Counts and cuts in characters (grapheme clusters). One instance keeps one
// ICU character iterator, so a caller that measures many pieces makes one.
// ASCII takes a fast path (only CR LF forms a two-byte character).
class Graphemes {
public:
    Graphemes();
    ~Graphemes();
    Graphemes(const Graphemes&) = delete;
    Graphemes& operator=(const Graphemes&) = delete;

    std::size_t count(std::string_view text);
    // count(text) < limit, without counting past the limit.
    bool isShorterThan(std::string_view text, std::size_t limit);
    // Byte offsets of every character boundary, 0 and text.size() included.
    std::vector<std::size_t> boundaries(std::string_view text);
    std::vector<std::string_view> characters(std::string_view text);
    // The same into a caller's buffer (cleared first), so a caller walking
    // many lines reuses one allocation.
    void boundaries(std::string_view text, std::vector<std::size_t>& offsets);
    void characters(std::string_view text, std::vector<std::string_view>& out);

private:
    void appendMixedBoundaries(std::string_view stretch, std::size_t base, std::vector<std::size_t>& offsets);

    struct Iterator;
    std::unique_ptr<Iterator> iterator_;
    std::vector<std::size_t> offsets_;  // scratch of characters(text, out)
};

} // namespace voxlet::text_detail
