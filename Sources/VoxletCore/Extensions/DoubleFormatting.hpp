#pragma once

#include "VoxletCore/Export.hpp"

#include <string>

namespace voxlet {

// The shortest decimal text that reads back as the same double, always with
// a fractional part when it is written without an exponent: 2.0, 1.5, 0.25,
// 48000.0, 1e+20, -inf, nan.
VOXLET_CORE_EXPORT std::string shortestDecimal(double value);

} // namespace voxlet
