#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>

namespace voxlet {

// The whisper program of the installation (or of the build tree, laid out
// the same way): "libexec/voxlet/whisper" below the prefix.
VOXLET_CORE_EXPORT std::filesystem::path bundledWhisperProgram();

} // namespace voxlet
