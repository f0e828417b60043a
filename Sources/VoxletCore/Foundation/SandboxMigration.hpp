#pragma once

#include "VoxletCore/Export.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace voxlet {

class FileManagerProviding;
class SettingsStore;

// The one-time move of data and settings out of the folders of a sandboxed
// (Flatpak-style) install of earlier versions into the live ones: the legacy
// settings fill the keys the store lacks, the history database moves with
// its journal files as one unit, every other item follows, and a marker in
// the target folder makes later starts return at once. Every file operation
// goes through the given file manager. The process entry runs it first
// (Config::migrateFromSandboxIfNeeded), on the main thread before anything
// else touches the folders.

// The whole migration. Never fails: a failure is logged and the next start
// tries again. Does nothing in a test run (`isRunningTests`) without a
// legacy-folder override, inside the sandbox, or when the two data folders
// are one folder under two names. An override, when given, replaces its
// default location unchanged.
VOXLET_CORE_EXPORT void migrateFromSandbox(SettingsStore& defaults, bool isRunningTests,
                                           std::optional<std::filesystem::path> legacySandboxDirOverride,
                                           std::optional<std::filesystem::path> targetDirOverride,
                                           std::optional<std::filesystem::path> legacyPreferencesFileOverride,
                                           FileManagerProviding& fileManager, bool runningInsideSandbox);

// Whether this process runs inside the sandbox, whose folders are then the
// live ones ("/.flatpak-info" exists).
VOXLET_CORE_EXPORT bool isRunningInsideSandbox(FileManagerProviding& fileManager);

using SandboxMoveFunction = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Moves "history.db" and its sidecars as one unit through a staging folder
// in the legacy folder, under a conflict name when the target holds any of
// the family; rolls every move back when one fails, then throws. Without a
// move function the file manager moves.
VOXLET_CORE_EXPORT void migrateSQLiteDatabaseFamily(const std::filesystem::path& legacyDir,
                                                    const std::filesystem::path& targetDir,
                                                    FileManagerProviding& fileManager,
                                                    SandboxMoveFunction moveItem = {});

// Puts back what an interrupted family move left in staging folders.
VOXLET_CORE_EXPORT void recoverStagedSQLiteFamilies(const std::filesystem::path& legacyDir,
                                                    FileManagerProviding& fileManager);

// Moves one item; folders are merged, an equal plain file is dropped, any
// other clash arrives under a conflict name.
VOXLET_CORE_EXPORT void migrateSandboxItem(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           FileManagerProviding& fileManager);

// The first free name of destination + ".legacy-sandbox", ".2", ".3", ...
VOXLET_CORE_EXPORT std::filesystem::path nextLegacyConflictURL(const std::filesystem::path& destination,
                                                               FileManagerProviding& fileManager);

// The same for a database, free only when no member of its family exists.
VOXLET_CORE_EXPORT std::filesystem::path nextSQLiteLegacyConflictURL(const std::filesystem::path& database,
                                                                     FileManagerProviding& fileManager);

} // namespace voxlet
