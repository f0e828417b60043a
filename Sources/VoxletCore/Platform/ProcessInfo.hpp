#pragma once

#include "VoxletCore/Export.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// What the running process was started with: its launch arguments and its
// environment. Arguments are the original command line (as the kernel keeps
// it), so a toolkit that strips its own options from argv does not hide them.
namespace ProcessInfo {

// The launch arguments, the program's own path first.
VOXLET_CORE_EXPORT const std::vector<std::string>& arguments();

// The environment as it is now (it is read afresh at every call).
VOXLET_CORE_EXPORT std::map<std::string, std::string> environment();

// One variable as it is now; absent when it is not set (an empty value is
// returned as an empty text).
VOXLET_CORE_EXPORT std::optional<std::string> environmentValue(std::string_view name);

// Whether the launch arguments hold `argument` exactly.
VOXLET_CORE_EXPORT bool hasArgument(std::string_view argument);

// The process identifier.
VOXLET_CORE_EXPORT int processIdentifier();

} // namespace ProcessInfo

} // namespace voxlet
