#pragma once

// What the files of Config share: the names of the test variables and
// folders, and the quiet folder work of the serialised file operations.

#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/Task.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::detail {

inline constexpr std::string_view testSupportDirKey = "TEST_SUPPORT_DIR";
inline constexpr std::string_view testAssetsDirKey = "TEST_ASSETS_DIR";
inline constexpr std::string_view testModelsDirKey = "TEST_MODELS_DIR";
inline constexpr std::string_view testTempDirKey = "TEST_TEMP_DIR";
inline constexpr std::string_view projectRootKey = "PROJECT_ROOT";
inline constexpr std::string_view localS3PortKey = "LOCAL_S3_PORT";
inline constexpr std::string_view testAssetsFolderName = "VoxletTestAssets";
inline constexpr std::string_view testFolderPrefix = "VoxletTests_";
inline constexpr std::string_view testPidFolderPrefix = "VoxletTests_PID_";

// Where the loaders say that a stored value could not be read as its
// setting's type: the settings store's warnings.
void reportUnreadableSetting(std::string_view message);

inline std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && !value->empty()) return value;
    return std::nullopt;
}

// The standard store, lent: it lives for the whole process.
std::shared_ptr<SettingsStore> standardStore();

// The process's temporary folder as the file operations see it.
std::filesystem::path fileOperationsTemporaryDirectory();

// "VoxletTests_PID_<pid>" of this process.
std::string testPidFolderName();

// Folder work of the serialised file operations whose failure nobody hears
// of (a cancellation still ends the caller).
concurrency::Task<void> createFolderQuietly(std::filesystem::path folder);
concurrency::Task<void> removeItemQuietly(std::filesystem::path item);

} // namespace voxlet::detail
