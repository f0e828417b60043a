#pragma once

#include <string>
#include <string_view>

namespace voxlet::app {

// A line-by-line difference of two dumps: lines only in `expected` start with
// "- ", lines only in `actual` with "+ ", shared lines with two spaces. Dumps
// too long for the quadratic comparison (more than 4 000 000 line pairs) are
// shown whole, one after the other.
std::string textDiff(std::string_view expected, std::string_view actual);

} // namespace voxlet::app
