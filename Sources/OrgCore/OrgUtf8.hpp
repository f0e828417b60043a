#pragma once

#include <string>
#include <string_view>

namespace voxlet::org {

// UTF-8 to Unicode scalars. Every ill-formed sequence (a stray continuation
// byte, a truncated or overlong sequence, a surrogate, a value above
// U+10FFFF) becomes one U+FFFD per maximal invalid subpart, as the Unicode
// standard recommends, so the rest of the text is kept.
std::u32string decodeUtf8(std::string_view text);

// Unicode scalars to UTF-8. A value that is no scalar (a surrogate or above
// U+10FFFF) is written as U+FFFD.
std::string encodeUtf8(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);

} // namespace voxlet::org
