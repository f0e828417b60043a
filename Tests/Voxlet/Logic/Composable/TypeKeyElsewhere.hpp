#pragma once

#include "Voxlet/Logic/Composable/CancelID.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"

#include <string>

namespace voxlet::app::test {

// The id and the key of TypeKeyElsewhere.cpp's private types, which have the
// names of TypeKeyTests.cpp's.
CancelID refreshIDElsewhere();
std::string greetingElsewhere(const DependencyValues& values);

} // namespace voxlet::app::test
