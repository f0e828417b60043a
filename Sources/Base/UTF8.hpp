#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// The one UTF-8 kit of the system. "Well-formed" means: no overlong forms, no
// surrogates, nothing above U+10FFFF. Every repair replaces each maximal
// ill-formed subpart by one U+FFFD, as the Unicode standard recommends, so the
// rest of the text is kept.
namespace voxlet {

// One step through UTF-8 bytes: the scalar at `offset` and how many bytes it
// takes, or, for an ill-formed sequence, `valid` false and the length of its
// maximal ill-formed subpart (at least 1). `offset` must be inside the bytes.
struct UTF8Step {
    char32_t scalar = 0;
    std::size_t length = 1;
    bool valid = false;
};
UTF8Step decodeUTF8At(std::string_view bytes, std::size_t offset) noexcept;

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes) noexcept;

// The bytes as text when they are well-formed UTF-8, else the empty text.
inline std::string utf8OrEmpty(std::string bytes) {
    return isValidUTF8(bytes) ? std::move(bytes) : std::string();
}

// UTF-8 to Unicode scalars, repairing ill-formed sequences.
std::u32string decodeUTF8(std::string_view bytes);

// Unicode scalars to UTF-8. A value that is no scalar (a surrogate or above
// U+10FFFF) is written as U+FFFD.
std::string encodeUTF8(std::u32string_view scalars);
void appendUTF8(std::string& out, char32_t scalar);

// The bytes with every ill-formed sequence replaced; well-formed text comes
// back unchanged.
std::string replacingInvalidUTF8(std::string bytes);
void appendRepairedUTF8(std::string& out, std::string_view bytes);

} // namespace voxlet
