#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace voxlet {

// The file-name rule of retained recordings: a name taken from a stored
// record may only ever name a file directly inside the log folder.
namespace RetranscriptionFiles {

// False for "", ".", "..", and any name with "/", a backslash or a NUL byte;
// otherwise whether the name is its own last path component.
VOXLET_CORE_EXPORT bool isSafeFilename(std::string_view name);
// `directory` / `filename` when the name is safe, none otherwise.
VOXLET_CORE_EXPORT std::optional<std::filesystem::path> retainedRecordingURL(std::string_view filename,
                                                                             const std::filesystem::path& directory);

} // namespace RetranscriptionFiles

} // namespace voxlet
