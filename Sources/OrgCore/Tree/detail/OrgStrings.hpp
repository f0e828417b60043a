#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voxlet::org::detail {

// The most text the library writes for one call (the renderer's output, a
// plain text): enough for any real document, and a bound on what a hostile
// tree's counts can make it allocate.
inline constexpr std::size_t maxTextBytes = std::size_t{256} << 20;

// True when both texts are canonically equivalent Unicode: a letter with a
// combining accent equals the same letter precomposed. Byte-equal texts are
// equal without normalising. Text that is not valid UTF-8 is compared by its
// bytes, so two different malformed texts never compare equal.
bool canonicallyEqual(std::string_view a, std::string_view b);

// A form of the text that is the same for canonically equivalent texts (NFD
// of valid UTF-8; the bytes themselves otherwise).
std::string canonicalKey(std::string_view text);

} // namespace voxlet::org::detail
