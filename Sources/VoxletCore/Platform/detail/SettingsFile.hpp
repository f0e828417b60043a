#pragma once

// The settings store's file: how it is read at open, replaced on a write and
// removed (for SettingsStore alone).

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::settings_detail {

// What reading the file at open found.
struct Loaded {
    nlohmann::json values = nlohmann::json::object();
    std::vector<std::string> warnings;
    // The path holds something that must not be replaced: the store runs on
    // its defaults in memory and never writes there in this run.
    bool leaveUntouched = false;
};

// The values in `file`, or the defaults when there is none; a file that
// cannot serve as the settings is moved aside or left untouched, and said so
// in the warnings.
Loaded load(FileManagerProviding& files, const std::filesystem::path& file);

// Replaces `file` by `text` atomically; what went wrong, if anything.
std::optional<std::string> writeAtomically(FileManagerProviding& files, const std::filesystem::path& file,
                                           const std::string& text);

// Removes the temporary files of writes to `file` that a crash interrupted.
void removeStaleTemporaries(FileManagerProviding& files, const std::filesystem::path& file);

// Removes the file of a domain; a folder in its place is left alone.
void removeFile(FileManagerProviding& files, const std::filesystem::path& file);

} // namespace voxlet::settings_detail
