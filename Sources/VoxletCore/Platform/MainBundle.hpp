#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// The installation the running program belongs to: the prefix above the
// folder of the executable ("bin"), its resources in "share/voxlet" and its
// helper programs in "libexec/voxlet". The build tree has the same layout.
namespace MainBundle {

VOXLET_CORE_EXPORT std::filesystem::path executablePath();
VOXLET_CORE_EXPORT std::filesystem::path installPrefix();
VOXLET_CORE_EXPORT std::filesystem::path resourceDirectory();

// A text value of the installation's information file
// ("share/voxlet/Info.plist"); none when the file or the value is missing.
VOXLET_CORE_EXPORT std::optional<std::string> infoString(std::string_view key);

} // namespace MainBundle

} // namespace voxlet
