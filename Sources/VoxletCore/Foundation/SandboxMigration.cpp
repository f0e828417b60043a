/*
 * Moves the application's data and settings from its sandbox folder to the standard one, and
 * leaves a marker file in the target so that it happens once. The settings are imported first;
 * then database files stranded by an interrupted run are put back, the database and its sidecars
 * move as one family, and the remaining entries follow one by one. Entries that clash with
 * different data at the target get a free conflict name. If the folder work throws, the error is
 * logged and no marker is left, so the next start carries on with what remains.
 */
#include "VoxletCore/Foundation/SandboxMigration.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"
#include "VoxletCore/Platform/StandardDirectories.hpp"
#include "VoxletCore/Platform/detail/SettingsJSON.hpp"

#include "Concurrency/MainActor.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voxlet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view sandboxAppFolder = ".var/app/com.voxlet.app";
constexpr std::string_view stagingPrefix = ".sqlite-migration-";
constexpr std::string_view flatpakInfoFile = "/.flatpak-info";

// The database and its sidecars, always handled in this order.
constexpr std::array<std::string_view, 4> familyNames = {"history.db", "history.db-wal", "history.db-shm",
                                                         "history.db-journal"};
// Must stay the first family name: the publishing order depends on it, and familyMember cuts its
// length off the sidecar names.
constexpr std::string_view databaseName = familyNames[0];

// The largest legacy settings file that is read.
constexpr std::int64_t maximumPreferencesSize = 16 * 1024 * 1024;

Error migrationError(const std::string& description) { return Error("ConfigMigration", 1, description); }

bool isFamilyName(const std::string& name) {
    return std::find(familyNames.begin(), familyNames.end(), name) != familyNames.end();
}

// The member of the family whose database is at `database`: the database
// itself, or the database path followed by the sidecar's ending.
fs::path familyMember(const fs::path& database, std::string_view name) {
    // SQLite looks for sidecars at the database path plus an ending, so a renamed database needs
    // renamed sidecars. Cutting 10 characters off "history.db-wal" leaves "-wal", which is added
    // to whatever path the database has.
    if (name == databaseName) return database;
    return fs::path(database.string() + std::string(name.substr(databaseName.size())));
}

// One leftover sidecar is enough to count the name as taken, because SQLite could take it for part
// of a database placed beside it.
bool anyFamilyMemberExists(const fs::path& database, FileManagerProviding& fileManager) {
    return std::any_of(familyNames.begin(), familyNames.end(), [&](std::string_view name) {
        return fileManager.fileExists(familyMember(database, name).string());
    });
}

// A listing in name order, so every run takes entries in the same order.
std::vector<fs::path> sortedListing(const fs::path& folder, FileManagerProviding& fileManager) {
    auto entries = fileManager.contentsOfDirectory(folder);
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::optional<FileType> typeOf(const fs::path& path, FileManagerProviding& fileManager) {
    try {
        return fileManager.attributesOfItem(path.string()).type;
    } catch (const std::exception&) {
        // An unknown type equals neither directory nor regular, so callers neither merge nor
        // delete such an item.
        return std::nullopt;
    }
}

// Whether two plain files hold the same bytes, compared by size and then
// piece by piece (model files can be gigabytes). False when either cannot be
// read.
bool sameContents(const fs::path& a, const fs::path& b, FileManagerProviding& fileManager) {
    try {
        auto sizeA = fileManager.attributesOfItem(a.string()).size;
        auto sizeB = fileManager.attributesOfItem(b.string()).size;
        // An unknown size counts as a difference, since a match lets the caller delete the source.
        if (!sizeA || !sizeB || *sizeA != *sizeB) return false;
        constexpr std::size_t pieceSize = 1 << 16;
        const auto fileA = fileManager.openForReading(a);
        const auto fileB = fileManager.openForReading(b);
        std::vector<std::uint8_t> pa(pieceSize), pb(pieceSize);
        while (true) {
            const std::size_t na = fileA->read(pa.data(), pieceSize);
            const std::size_t nb = fileB->read(pb.data(), pieceSize);
            if (na != nb || !std::equal(pa.begin(), pa.begin() + static_cast<std::ptrdiff_t>(na), pb.begin())) {
                return false;
            }
            // A short piece is taken as the end of both files. Files of exactly 65,536 bytes match
            // in the first round and need a second one that reads nothing.
            if (na < pieceSize) return true;
        }
    } catch (const std::exception&) {
        return false;
    }
}

// Reads the legacy settings file as a JSON object; none when it cannot be
// read or is not one.
std::optional<nlohmann::json> readPreferences(const fs::path& file, FileManagerProviding& fileManager) {
    std::vector<std::uint8_t> contents;
    try {
        contents = fileManager.contentsOfFile(file, maximumPreferencesSize);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The last argument turns off parse exceptions; malformed text gives a discarded value
    // instead, caught below.
    auto object = nlohmann::json::parse(contents.begin(), contents.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    return object;
}

void importPreferences(const fs::path& file, SettingsStore& defaults, FileManagerProviding& fileManager) {
    auto object = readPreferences(file, fileManager);
    if (!object) return;
    vlog(VLogLevel::debug, "Config: Found legacy preferences, importing...");
    for (const auto& [key, value] : object->items()) {
        // This also makes a repeated import harmless: after a failed migration the next run skips
        // the keys already brought over.
        if (defaults.contains(key)) continue; // present values win
        if (auto setting = detail::settingsValueOf(value)) defaults.set(key, std::move(*setting));
    }
    defaults.synchronize();
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    // Compares the folders themselves rather than their spelling, so links are seen through. A
    // path that does not exist gives an error and counts as different.
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

void writeMarker(const fs::path& marker, FileManagerProviding& fileManager) {
    // Only the marker's existence matters, so it is empty. Failing to write it throws, which keeps
    // the run from being logged as successful.
    if (!fileManager.createFile(marker.string(), std::vector<std::uint8_t>{})) {
        throw migrationError("Could not write the migration marker " + marker.string());
    }
}

// Errors are swallowed so that a leftover folder neither fails a finished migration nor replaces
// the exception being rethrown after a rollback.
void removeIfEmpty(const fs::path& folder, FileManagerProviding& fileManager) {
    try {
        if (fileManager.contentsOfDirectory(folder).empty()) fileManager.removeItem(folder);
    } catch (const std::exception&) {
        // Left for the next run.
    }
}

} // namespace

bool isRunningInsideSandbox(FileManagerProviding& fileManager) {
    // Flatpak puts this file at the root of each sandbox it starts, so its presence is the test.
    return fileManager.fileExists(std::string(flatpakInfoFile));
}

// The early returns before the work begins write no marker, so a later start checks again.
void migrateFromSandbox(SettingsStore& defaults, bool isRunningTests, std::optional<fs::path> legacySandboxDirOverride,
                        std::optional<fs::path> targetDirOverride,
                        std::optional<fs::path> legacyPreferencesFileOverride, FileManagerProviding& fileManager,
                        bool runningInsideSandbox) {
    // A test run has to name its legacy folder; otherwise it could move the real data of whoever
    // runs it.
    if (isRunningTests && !legacySandboxDirOverride) return;
    // Inside the sandbox its folders are the live ones.
    if (runningInsideSandbox) return;

    std::optional<fs::path> target = std::move(targetDirOverride);
    if (!target) {
        auto folders = fileManager.urls(SearchPathDirectory::applicationSupportDirectory, SearchPathDomainMask::userDomainMask);
        if (folders.empty()) return;
        target = folders.front() / Constants::App::supportFolderName;
    }
    auto home = StandardDirectories::homeDirectory();
    std::optional<fs::path> legacy = std::move(legacySandboxDirOverride);
    if (!legacy) {
        // The home directory is needed only for default paths. With a legacy folder given, a
        // missing home merely means that no default settings file is looked for.
        if (!home) return;
        legacy = *home / sandboxAppFolder / "data" / Constants::App::supportFolderName;
    }
    const fs::path marker = *target / Constants::Models::sandboxMigrationMarkerName;
    if (fileManager.fileExists(marker.string())) return;
    // The same folder under two names: moving "equal" files would delete the
    // only copy.
    if (sameFolder(*legacy, *target)) return;

    std::optional<fs::path> preferences = std::move(legacyPreferencesFileOverride);
    if (!preferences && home) {
        preferences = *home / sandboxAppFolder / "config" / Constants::App::supportFolderName / "settings.json";
    }
    const bool legacyExists = fileManager.fileExists(legacy->string());
    const bool preferencesExist = preferences && fileManager.fileExists(preferences->string());
    if (!legacyExists && !preferencesExist) return;

    auto log = VLog::shared();
    log->log("Config: Migrating data from sandbox to standard path...", VLogLevel::debug);
    // Done before the files move and outside the try block, so settings arrive even when the
    // folder work fails later. The live settings file is not imported into itself.
    if (preferencesExist && !sameFolder(*preferences, defaults.file())) importPreferences(*preferences, defaults, fileManager);

    try {
        fileManager.createDirectory(*target, true);
        if (legacyExists) {
            // Has to come before the family move: a database still sitting in a staging folder
            // would not be found there, and the run would finish without it.
            recoverStagedSQLiteFamilies(*legacy, fileManager);
            // Noted before the move, since the file is gone from here afterwards. A family name
            // that still shows up in the listing below did not travel with its database and is
            // left where it is.
            const bool heldDatabase = fileManager.fileExists((*legacy / databaseName).string());
            migrateSQLiteDatabaseFamily(*legacy, *target, fileManager);
            for (const auto& entry : sortedListing(*legacy, fileManager)) {
                const std::string name = entry.filename().string();
                if (name.rfind(stagingPrefix, 0) == 0) continue;
                if (heldDatabase && isFamilyName(name)) continue;
                migrateSandboxItem(entry, *target / name, fileManager);
            }
            // Written only after the last move and before the clean-up. An interruption earlier
            // leads to another run; one later leaves at most an empty folder behind.
            writeMarker(marker, fileManager);
            removeIfEmpty(*legacy, fileManager);
        } else {
            writeMarker(marker, fileManager);
        }
    } catch (const std::exception& error) {
        log->log(VLogLevel::error, VLogCategory::app, "Config: Migration failed: {}", error.what());
        // The caller gets no exception, so the application can start with whatever has been moved
        // so far.
        return;
    }
    log->log("Config: Migration successful.", VLogLevel::debug);
}

// Puts the files of each staging folder back into the legacy folder, from where
// migrateSQLiteDatabaseFamily can start afresh. It throws when the files left do not show clearly
// which belong together.
void recoverStagedSQLiteFamilies(const fs::path& legacyDir, FileManagerProviding& fileManager) {
    // Nothing else may touch the folders meanwhile: this runs on the main
    // thread before the application starts.
    concurrency::MainActor::assertIsolated("Config.recoverStagedSQLiteFamilies");
    for (const auto& entry : sortedListing(legacyDir, fileManager)) {
        if (entry.filename().string().rfind(stagingPrefix, 0) != 0) continue;
        if (typeOf(entry, fileManager) != FileType::directory) continue;
        auto staged = sortedListing(entry, fileManager);
        if (!staged.empty()) {
            bool hasDatabase = false, hasFamily = false;
            for (const auto& item : staged) {
                const std::string name = item.filename().string();
                hasDatabase = hasDatabase || name == databaseName;
                hasFamily = hasFamily || isFamilyName(name);
            }
            // Sidecars without history.db mean that publishing had begun and the database is
            // already elsewhere, perhaps under a conflict name. A "-wal" file can hold committed
            // changes, so it is neither guessed about nor dropped.
            if (hasFamily && !hasDatabase) {
                throw migrationError("Interrupted SQLite publication requires recovery: " + entry.string());
            }
            // A single member in the legacy folder is enough to stop, since putting the staged
            // files beside it could mix two families.
            if (hasFamily && anyFamilyMemberExists(legacyDir / databaseName, fileManager)) {
                throw migrationError("Conflicting interrupted SQLite families require recovery: " + entry.string());
            }
            // Takes along items that are not family names too, so nothing is lost with the folder.
            for (const auto& item : staged) fileManager.moveItem(item, legacyDir / item.filename());
        }
        // Listed again after the moves; this also clears a staging folder that was empty from the
        // start.
        if (fileManager.contentsOfDirectory(entry).empty()) fileManager.removeItem(entry);
    }
}

// Moves the family in two steps, first into a new staging folder inside the legacy one, then to
// the destination. If a step throws, completed moves are undone as far as possible and the
// exception is passed on. A given `moveItem` serves the undo as well.
void migrateSQLiteDatabaseFamily(const fs::path& legacyDir, const fs::path& targetDir,
                                 FileManagerProviding& fileManager, SandboxMoveFunction moveItem) {
    concurrency::MainActor::assertIsolated("Config.migrateSQLiteDatabaseFamily");
    if (!moveItem) {
        moveItem = [&fileManager](const fs::path& from, const fs::path& to) { fileManager.moveItem(from, to); };
    }
    const fs::path legacyDatabase = legacyDir / databaseName;
    if (!fileManager.fileExists(legacyDatabase.string())) {
        // Throwing here stops the whole migration before the general pass could move the sidecars
        // as ordinary files.
        if (anyFamilyMemberExists(legacyDatabase, fileManager)) {
            throw migrationError("SQLite sidecars have no source database: " + legacyDir.string());
        }
        return;
    }
    fs::path destination = targetDir / databaseName;
    // If any family name is taken at the target, the whole family moves under one conflict name,
    // which keeps the sidecars with their database.
    if (anyFamilyMemberExists(destination, fileManager)) destination = nextSQLiteLegacyConflictURL(destination, fileManager);

    std::vector<std::string_view> members;
    for (auto name : familyNames) {
        if (fileManager.fileExists((legacyDir / name).string())) members.push_back(name);
    }
    const fs::path staging = legacyDir / (std::string(stagingPrefix) + UUID::random().uuidString());
    fileManager.createDirectory(staging, false);

    std::vector<std::string_view> staged, published;
    try {
        for (auto name : members) {
            moveItem(legacyDir / name, staging / name);
            // Recorded only once the move has returned, so the undo deals with completed moves
            // alone.
            staged.push_back(name);
        }
        // The database goes first: an interruption leaves sidecars alone in
        // the staging folder, which the recovery refuses to guess about.
        for (auto name : staged) {
            moveItem(staging / name, familyMember(destination, name));
            published.push_back(name);
        }
        // Still inside the try block: if the folder cannot be removed, the published files are
        // taken back too.
        fileManager.removeItem(staging);
    } catch (...) {
        // Each undo step swallows its own error, so the remaining steps still run and the first
        // exception is the one the caller sees.
        auto quietly = [&](const fs::path& from, const fs::path& to) {
            try {
                moveItem(from, to);
            } catch (...) {
            }
        };
        // Runs backwards, so the sidecars return first and the database last.
        for (auto it = published.rbegin(); it != published.rend(); ++it) {
            quietly(familyMember(destination, *it), legacyDir / *it);
        }
        for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
            // Published members were handled by the loop above, straight from the destination;
            // only those still in staging remain.
            if (std::find(published.begin(), published.end(), *it) != published.end()) continue;
            quietly(staging / *it, legacyDir / *it);
        }
        removeIfEmpty(staging, fileManager);
        throw;
    }
}

// Merges one entry into the target: a free name is a plain move, two folders are merged
// recursively, an identical file is dropped from the source, and the rest goes to a conflict name.
// With a/x in both folders and a/y only in the source, a/y simply moves and only a/x is compared.
void migrateSandboxItem(const fs::path& source, const fs::path& destination, FileManagerProviding& fileManager) {
    if (!fileManager.fileExists(source.string())) return;
    if (!fileManager.fileExists(destination.string())) {
        fileManager.moveItem(source, destination);
        return;
    }
    auto sourceType = typeOf(source, fileManager);
    auto destinationType = typeOf(destination, fileManager);
    if (sourceType == FileType::directory && destinationType == FileType::directory) {
        for (const auto& entry : sortedListing(source, fileManager)) {
            migrateSandboxItem(entry, destination / entry.filename(), fileManager);
        }
        // Checked rather than assumed, so that anything still in the folder is not deleted with
        // it.
        if (fileManager.contentsOfDirectory(source).empty()) fileManager.removeItem(source);
        return;
    }
    if (sourceType == FileType::regular && destinationType == FileType::regular) {
        if (sameContents(source, destination, fileManager)) {
            fileManager.removeItem(source);
            return;
        }
    }
    // Reached by files with different contents, by a file meeting a folder, and by items whose
    // type or bytes could not be read; both copies are kept.
    fileManager.moveItem(source, nextLegacyConflictURL(destination, fileManager));
}

fs::path nextLegacyConflictURL(const fs::path& destination, FileManagerProviding& fileManager) {
    const std::string base = destination.string() + std::string(Constants::Models::legacyConflictSuffix);
    fs::path candidate(base);
    // The first clash gets the bare suffix and the next ones add ".2", ".3" and so on until a name
    // is free.
    for (int n = 2; fileManager.fileExists(candidate.string()); ++n) candidate = base + "." + std::to_string(n);
    return candidate;
}

fs::path nextSQLiteLegacyConflictURL(const fs::path& database, FileManagerProviding& fileManager) {
    concurrency::MainActor::assertIsolated("Config.nextSQLiteLegacyConflictURL");
    const std::string base = database.string() + std::string(Constants::Models::legacyConflictSuffix);
    fs::path candidate(base);
    // Numbered as in nextLegacyConflictURL, but a candidate is free only if none of the four
    // family names exists for it. A lone "-wal" file at the bare suffix is enough to move on to
    // ".2".
    for (int n = 2; anyFamilyMemberExists(candidate, fileManager); ++n) candidate = base + "." + std::to_string(n);
    return candidate;
}

} // namespace voxlet
