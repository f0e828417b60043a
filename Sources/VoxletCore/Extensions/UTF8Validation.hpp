#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxlet {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// The bytes as text when they are well-formed UTF-8, else the empty text.
inline std::string utf8OrEmpty(std::string bytes) {
    return isValidUTF8(bytes) ? std::move(bytes) : std::string();
}

// One step through UTF-8 bytes: the scalar at `offset` and how many bytes it
// takes, or, for an ill-formed sequence, `valid` false and the length of its
// maximal ill-formed subpart (at least 1). `offset` must be inside the bytes.
struct UTF8Step {
    char32_t scalar = 0;
    std::size_t length = 1;
    bool valid = false;
};
UTF8Step decodeUTF8(std::string_view bytes, std::size_t offset);

// The bytes with every ill-formed sequence (each maximal ill-formed subpart)
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string replacingInvalidUTF8(std::string bytes);

} // namespace voxlet
