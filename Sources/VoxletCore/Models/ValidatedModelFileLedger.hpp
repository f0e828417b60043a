#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/ValidatedModelFile.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// The model files the store verified by their digest, kept in the models
// folder ("<catalogue path>": digest, size, modification date), so that a
// later run which cannot read the manifest still tells the verified file
// from any other file at the same path: one whose size or modification date
// changed is not the file that was verified.
namespace ValidatedModelFileLedger {

// The ledger file inside the models folder.
inline constexpr std::string_view fileName = ".voxlet-verified.json";
// A longer ledger is not read (it counts as empty).
inline constexpr std::int64_t maximumBytes = 1024 * 1024;

using Records = std::map<std::string, ValidatedModelFile>;

// The records of the folder's ledger; none when it is missing, too long or
// not a ledger. A record that does not read (a size of 0 or less, a missing
// digest) is left out.
VOXLET_CORE_EXPORT Records read(FileManagerProviding& fileManager, const std::filesystem::path& modelsDir);
// Replaces the folder's ledger by one holding `records`: written to a hidden
// sibling created afresh and renamed into place, so a reader sees the old
// ledger or the whole new one. It is not forced to disk: a ledger lost to a
// power cut costs only a later request without the network, while a sync
// that verifies many files would pay for every fsync. Throws on failure.
VOXLET_CORE_EXPORT void write(FileManagerProviding& fileManager, const std::filesystem::path& modelsDir,
                              const Records& records);
VOXLET_CORE_EXPORT std::vector<std::uint8_t> encode(const Records& records);
VOXLET_CORE_EXPORT Records decode(std::string_view text);

} // namespace ValidatedModelFileLedger

} // namespace voxlet
