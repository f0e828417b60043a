#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace voxlet {

// Reads XML property lists, the format of the test-environment file and of
// the application's information file.
namespace PropertyList {

// The text entries of a file whose top level is a dictionary; entries of
// other kinds (numbers, dates, nested values) are left out. None when the
// file cannot be read or its top level is not a dictionary. The file is
// read through `fileManager`.
VOXLET_CORE_EXPORT std::optional<std::map<std::string, std::string>> readStringDictionary(
    const std::filesystem::path& file, FileManagerProviding& fileManager = liveFileManager());

} // namespace PropertyList

} // namespace voxlet
