#include "VoxletCore/Recognition/WhisperProgram.hpp"

#include "VoxletCore/Platform/MainBundle.hpp"

namespace voxlet {

std::filesystem::path bundledWhisperProgram() { return MainBundle::installPrefix() / "libexec" / "voxlet" / "whisper"; }

} // namespace voxlet
