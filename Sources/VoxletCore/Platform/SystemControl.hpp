#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace voxlet {

// The machine values the core asks the kernel for by name, as the other
// platform's system controls answer them, read from the kernel's files below
// `root` ("/" normally; a test points it at a folder of its own) through
// `fileManager`.
namespace SystemControl {

// "hw.perflevel0.physicalcpu": the number of physical performance cores.
// Known only where the kernel tells core types apart (a hybrid processor
// lists its performance cores in "sys/devices/cpu_core/cpus"); each physical
// core counts once however many hardware threads it has. None on other
// machines, for any other name, and when the files cannot be read.
VOXLET_CORE_EXPORT std::optional<std::int32_t> int32Value(std::string_view name, const std::filesystem::path& root = "/",
                                                          FileManagerProviding& fileManager = liveFileManager());

// The number of processors online, at least 1.
VOXLET_CORE_EXPORT int activeProcessorCount();

} // namespace SystemControl

} // namespace voxlet
