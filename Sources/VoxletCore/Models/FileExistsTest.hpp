#pragma once

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <filesystem>
#include <functional>

namespace voxlet {

// A test of whether an item exists at a path, passed in so that callers can
// use the file system or a test double.
using FileExistsTest = std::function<bool(const std::filesystem::path&)>;

// The file system's test: true when something (a file, a folder, or a link
// to one) exists at the path.
inline bool fileExistsOnDisk(const std::filesystem::path& path) { return liveFileManager().fileExists(path.string()); }

} // namespace voxlet
