#pragma once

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

// The bytes with every ill-formed sequence (each maximal ill-formed subpart)
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string replacingInvalidUTF8(std::string bytes);

} // namespace voxlet
