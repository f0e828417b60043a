#pragma once

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <filesystem>
#include <functional>

namespace voxlet {

// Whether an item exists at a path: a predicate passed in, so that callers
// can ask the file system or a stand-in.
using FileExistence = std::function<bool(const std::filesystem::path&)>;

// The file system's answer: true when something (a file, a folder, or a link
// to one) exists at the path.
inline bool fileExistsOnDisk(const std::filesystem::path& path) { return liveFileManager().fileExists(path.string()); }

} // namespace voxlet
