/*
 * Checks the one-time move of data and preferences from an older sandboxed installation into the
 * standard folder: what arrives, under which name, and what stays put when a step fails. The
 * fixture gives each test its own legacy folder, target, preferences file, settings store and log
 * folder below one fresh root. A test lays out files, runs the migration and then reads the
 * folders, the store and the log. A marker file in the target records completion, so its absence
 * means that a later run will try again. Failures are injected through the fake file manager's
 * move hook or a move function passed in directly.
 */
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/SandboxMigration.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/DefaultFileManager.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp" // the foundation tests' file manager with hooks
#include "VoxletCore/Foundation/LogFiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Makes the file manager's moves fail where `fails` says so.
void failMovesWhere(test::FakeFileManager& fileManager, std::function<bool(const fs::path&, const fs::path&)> fails) {
    // A hook that returns without throwing lets the move go ahead. The predicate is moved into the
    // hook and called long after this function has returned, so whatever it captures by reference
    // has to live as long as the file manager uses it.
    fileManager.onMove = [fails = std::move(fails)](const fs::path& from, const fs::path& to) {
        if (fails(from, to)) throw FileManagerError(EIO, "injected move failure: " + from.string());
    };
}

void write(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    // Binary mode keeps the bytes as given, which matters where contents are compared exactly.
    std::ofstream(file, std::ios::binary) << contents;
}

std::string read(const fs::path& file) { return test::readText(file); }

// The names in a folder, hidden ones included.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // A missing folder gives an empty list, so a check for emptiness passes both for an empty
    // folder and for one that was not made.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The target is only named here, not created, so tests can check that a migration with nothing to
// do leaves it absent.
class SandboxMigrationTest : public ::testing::Test {
protected:
    // Has to stay the first member: the others are initialised from it, and members are
    // initialised in the order they are declared.
    fs::path root = test::freshFolder();
    fs::path legacy = root / "sandbox" / "data" / "Voxlet";
    fs::path target = root / "live" / "Voxlet";
    fs::path preferences = root / "sandbox" / "config" / "Voxlet" / "settings.json";
    fs::path logs = root / "logs";
    std::shared_ptr<SettingsStore> store = SettingsStore::open(root / "store" / "settings.json");
    test::FakeFileManager fileManager;

    void SetUp() override {
        // A log folder of its own means that app.log holds only the lines of this test, which the
        // checks for an empty log depend on.
        VLog::updateDirectory(logs);
        VLog::shared()->setDefaults([] { return true; });
    }

    // Passes explicit folders for everything, since under tests the migration does nothing without
    // a legacy folder given to it. Errors do not reach the caller; a failure shows in the log and
    // in the missing marker.
    void migrate(bool insideSandbox = false) {
        Config::migrateFromSandboxIfNeeded(*store, /*isRunningTests=*/true, legacy, target, preferences, fileManager,
                                           insideSandbox);
    }

    std::string appLog() {
        // Lines may still be waiting to be written, so the file is read only after a flush.
        VLog::shared()->flush();
        return read(logs / "app.log");
    }

    // Because it lies in the target, deleting that folder also makes the next call start afresh.
    fs::path marker() const { return target / ".sandbox-migration-v1.complete"; }
};

// The marker is checked before anything else, so neither the waiting database nor the preferences
// are touched.
TEST_F(SandboxMigrationTest, AnExistingMarkerTouchesNothingAndLogsNothing) {
    write(marker(), "");
    write(legacy / "history.db", "db");
    write(preferences, R"({"playSpeed": 1.5})");
    migrate();
    EXPECT_EQ(read(legacy / "history.db"), "db");
    EXPECT_FALSE(store->contains("playSpeed"));
    EXPECT_THAT(appLog(), IsEmpty());
}

// Writing no marker leaves the way open for legacy data that turns up later.
TEST_F(SandboxMigrationTest, NothingToMigrateWritesNoMarkerAndLogsNothing) {
    migrate();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_THAT(appLog(), IsEmpty());
}

// The preferences are imported without any legacy folder being there, and that alone is enough for
// the migration to count as complete.
TEST_F(SandboxMigrationTest, LegacyPreferencesFillOnlyMissingKeys) {
    store->set("playSpeed", 1.2);
    write(preferences, R"({"playSpeed": 1.9, "hudPosition": "bottom", "enableHistory": false,
                          "diffusionSteps": 10, "recordingTimeout": 42.5, "someList": [1, 2]})");
    migrate();
    // The value already in the store wins: 1.2 stays although the old file says 1.9.
    EXPECT_EQ(store->number("playSpeed"), 1.2);
    EXPECT_EQ(store->string("hudPosition"), "bottom");
    // Shows that the false below was really imported and is not just the answer for a missing key.
    EXPECT_TRUE(store->contains("enableHistory"));
    EXPECT_FALSE(store->boolean("enableHistory"));
    EXPECT_EQ(store->integer("diffusionSteps"), 10);
    EXPECT_EQ(store->number("recordingTimeout"), 42.5);
    // Of the values in the file, the array is the one that is not carried over.
    EXPECT_FALSE(store->contains("someList"));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_THAT(appLog(), AllOf(HasSubstr("Config: Migrating data from sandbox to standard path..."),
                                HasSubstr("Config: Found legacy preferences, importing..."),
                                HasSubstr("Config: Migration successful.")));
}

// A broken preferences file does not hold up the migration: the marker is written, and the file
// itself stays as it was.
TEST_F(SandboxMigrationTest, UnreadablePreferencesAreSkippedSilently) {
    write(preferences, "not json at all");
    migrate();
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_THAT(appLog(), Not(HasSubstr("Found legacy preferences")));
    EXPECT_EQ(read(preferences), "not json at all");
}

// SQLite finds its write-ahead log by the database name plus a suffix, so the two have to arrive
// together and under matching names.
TEST_F(SandboxMigrationTest, TheDatabaseFamilyArrivesAndTheEmptiedSandboxIsRemoved) {
    write(legacy / "history.db", "database");
    write(legacy / "history.db-wal", "log");
    migrate();
    EXPECT_EQ(read(target / "history.db"), "database");
    EXPECT_EQ(read(target / "history.db-wal"), "log");
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(SandboxMigrationTest, ATakenFamilyArrivesUnderTheFirstFreeConflictName) {
    struct Case {
        std::vector<std::string> alreadyInTarget;
        std::string expectedDatabase;
    };
    // A name is free only if neither the database nor a sidecar of that name exists. In the second
    // case history.db is blocked by its -shm and history.db.legacy-sandbox by its -wal, so the
    // family becomes history.db.legacy-sandbox.2. In the third, the -journal blocks .2 as well,
    // which leaves .3.
    const Case cases[] = {
        {{"history.db-shm"}, "history.db.legacy-sandbox"},
        {{"history.db-shm", "history.db.legacy-sandbox-wal"}, "history.db.legacy-sandbox.2"},
        {{"history.db", "history.db.legacy-sandbox", "history.db.legacy-sandbox.2-journal"},
         "history.db.legacy-sandbox.3"},
    };
    for (const auto& c : cases) {
        // Takes the marker of the previous pass away too; with it in place the next migration
        // would stop at once.
        fs::remove_all(root / "live");
        fs::remove_all(root / "sandbox");
        for (const auto& name : c.alreadyInTarget) write(target / name, "theirs");
        write(legacy / "history.db", "database");
        write(legacy / "history.db-wal", "log");
        migrate();
        EXPECT_EQ(read(target / c.expectedDatabase), "database") << c.expectedDatabase;
        // The suffix follows the new database name, or SQLite would not connect the log with its
        // database.
        EXPECT_EQ(read(target / (c.expectedDatabase + "-wal")), "log") << c.expectedDatabase;
        for (const auto& name : c.alreadyInTarget) EXPECT_EQ(read(target / name), "theirs") << name;
    }
}

// A write-ahead log may hold the newest changes but is of no use without its database, so the
// migration stops and leaves it where it is.
TEST_F(SandboxMigrationTest, SidecarsWithoutADatabaseFailAndWriteNoMarker) {
    write(legacy / "history.db-wal", "log");
    write(legacy / "notes.txt", "notes");
    migrate();
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(read(legacy / "history.db-wal"), "log");
    EXPECT_THAT(appLog(), HasSubstr("Config: Migration failed: SQLite sidecars have no source database: " +
                                    legacy.string()));
}

TEST_F(SandboxMigrationTest, AFailedPublicationMovesEverythingBack) {
    write(legacy / "history.db", "database");
    write(legacy / "history.db-wal", "log");
    write(legacy / "history.db-shm", "shared");
    // The second member's move out of the staging folder into the target fails.
    failMovesWhere(fileManager, [&](const fs::path& from, const fs::path& to) {
        // A family is first moved into a staging folder inside the legacy one and from there to
        // the target. Matching both ends hits only this publishing step; the moves that undo it
        // have other destinations and go through.
        return from.parent_path().filename().string().rfind(".sqlite-migration-", 0) == 0 &&
               to == target / "history.db-wal";
    });
    migrate();
    EXPECT_EQ(read(legacy / "history.db"), "database");
    EXPECT_EQ(read(legacy / "history.db-wal"), "log");
    EXPECT_EQ(read(legacy / "history.db-shm"), "shared");
    // The exact list also shows that the staging folder is gone again. Together with the empty
    // target below it proves that members already published were taken back.
    EXPECT_THAT(namesIn(legacy), UnorderedElementsAre("history.db", "history.db-shm", "history.db-wal"));
    EXPECT_THAT(namesIn(target), IsEmpty());
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_THAT(appLog(), HasSubstr("Config: Migration failed: injected move failure"));
}

TEST_F(SandboxMigrationTest, AFailedFamilyMoveLeavesTheLegacyFolderAsItWas) {
    write(legacy / "history.db", "database");
    write(legacy / "history.db-journal", "journal");
    fs::create_directories(target);
    // Two files take four moves, two into staging and two out to the target, so the fourth is the
    // last publication. The counter then runs on to five and beyond, which lets the moves back
    // succeed.
    int moves = 0;
    auto moveItem = [&](const fs::path& from, const fs::path& to) {
        if (++moves == 4) throw FileManagerError(EIO, "fourth move fails");
        fs::rename(from, to);
    };
    // Called directly, the function throws its error to the caller instead of having it turned
    // into a log line.
    try {
        migrateSQLiteDatabaseFamily(legacy, target, fileManager, moveItem);
        FAIL() << "the failed move was not reported";
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), "fourth move fails");
    }
    EXPECT_THAT(namesIn(legacy), UnorderedElementsAre("history.db", "history.db-journal"));
    EXPECT_EQ(read(legacy / "history.db-journal"), "journal");
    EXPECT_THAT(namesIn(target), IsEmpty());
}

TEST_F(SandboxMigrationTest, PlainFilesThatAreEqualAreDroppedAndOthersKeptBesideTheirs) {
    // 3 MiB and 17 bytes are 3,145,745 bytes, which is no multiple of a usual block size, so a
    // comparison in blocks ends on a partly filled one.
    std::string big(3 * 1024 * 1024 + 17, 'm');
    write(legacy / "same.bin", big);
    write(target / "same.bin", big);
    std::string almost = big;
    // Same size and equal up to the last byte, so only a comparison that reads to the very end can
    // tell the two apart.
    almost.back() = 'x';
    write(legacy / "differs.bin", almost);
    write(target / "differs.bin", big);
    write(legacy / "shorter.txt", "ab");
    write(target / "shorter.txt", "abc");
    write(target / "shorter.txt.legacy-sandbox", "taken");
    write(target / "shorter.txt.legacy-sandbox.2", "taken");
    migrate();
    EXPECT_EQ(read(target / "same.bin"), big);
    EXPECT_FALSE(fs::exists(target / "same.bin.legacy-sandbox"));
    EXPECT_EQ(read(target / "differs.bin.legacy-sandbox"), almost);
    // The plain conflict name and .2 are both taken, so the file arrives under .3 and nothing
    // there is overwritten.
    EXPECT_EQ(read(target / "shorter.txt.legacy-sandbox.3"), "ab");
    EXPECT_EQ(read(target / "shorter.txt"), "abc");
    // An equal file is deleted from the legacy side rather than moved, which is what lets the
    // folder become empty and be removed.
    EXPECT_FALSE(fs::exists(legacy));
}

// Folders on both sides are entered rather than renamed as a whole. Where a file meets a folder of
// the same name they cannot be merged, so the file gets a conflict name beside it.
TEST_F(SandboxMigrationTest, FoldersAreMergedEntryByEntry) {
    write(legacy / "models" / "whisper" / "ggml-base.bin", "base");
    write(legacy / "models" / "whisper" / "shared.bin", "same");
    write(target / "models" / "whisper" / "shared.bin", "same");
    write(legacy / "models" / "parakeet", "a file where the target has a folder");
    write(target / "models" / "parakeet" / "vocab.txt", "vocab");
    write(legacy / ".hidden", "hidden");
    migrate();
    EXPECT_EQ(read(target / "models" / "whisper" / "ggml-base.bin"), "base");
    EXPECT_EQ(read(target / "models" / "parakeet.legacy-sandbox"), "a file where the target has a folder");
    EXPECT_EQ(read(target / "models" / "parakeet" / "vocab.txt"), "vocab");
    EXPECT_EQ(read(target / ".hidden"), "hidden");
    EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(SandboxMigrationTest, ALeftoverStagingFolderIsRecoveredFirst) {
    // This is what an interrupted run leaves behind: the database is in staging but has not
    // reached the target. It has to be picked up before the normal move, which then carries it
    // across.
    write(legacy / ".sqlite-migration-0F0E0D0C-0000-4000-8000-000000000000" / "history.db", "database");
    migrate();
    EXPECT_EQ(read(target / "history.db"), "database");
    EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(SandboxMigrationTest, StagingFoldersThatCannotBeRecoveredStopTheMigration) {
    struct Case {
        std::vector<std::string> staged;
        std::vector<std::string> inLegacy;
        std::string message;
    };
    // The first case has a sidecar staged without its database. The second has family members both
    // in staging and in the legacy folder, so it cannot be told which of them belong together.
    const Case cases[] = {
        {{"history.db-wal"}, {}, "Interrupted SQLite publication requires recovery: "},
        {{"history.db", "history.db-wal"}, {"history.db-journal"}, "Conflicting interrupted SQLite families require recovery: "},
    };
    for (const auto& c : cases) {
        fs::remove_all(root / "sandbox");
        fs::path staging = legacy / ".sqlite-migration-AAAAAAAA-0000-4000-8000-000000000000";
        for (const auto& name : c.staged) write(staging / name, name);
        for (const auto& name : c.inLegacy) write(legacy / name, name);
        try {
            recoverStagedSQLiteFamilies(legacy, fileManager);
            FAIL() << c.message;
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "ConfigMigration");
            EXPECT_EQ(error.code(), 1);
            // The message ends with the path of the staging folder, so the log says where the
            // files are.
            EXPECT_EQ(error.description(), c.message + staging.string());
        }
        // Refusing must not cost data: the staged files are still where they were.
        for (const auto& name : c.staged) EXPECT_TRUE(fs::exists(staging / name)) << name;
        // The same layout is then put through the whole migration, which has to stop on it too.
        migrate();
        EXPECT_FALSE(fs::exists(marker()));
    }
}

TEST_F(SandboxMigrationTest, TheSameFolderUnderTwoNamesIsLeftAlone) {
    write(target / "history.db", "only copy");
    write(target / "notes.txt", "only copy");
    fs::create_directories(legacy.parent_path());
    // The legacy path now leads to the target itself. Each file would be found equal to itself and
    // dropped as a duplicate, which would delete the only copy.
    fs::create_directory_symlink(target, legacy);
    migrate();
    EXPECT_EQ(read(target / "history.db"), "only copy");
    EXPECT_EQ(read(target / "notes.txt"), "only copy");
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(SandboxMigrationTest, InsideTheSandboxNothingHappens) {
    write(legacy / "history.db", "database");
    migrate(/*insideSandbox=*/true);
    EXPECT_EQ(read(legacy / "history.db"), "database");
    EXPECT_FALSE(fs::exists(target));
}

// Guards the data in the home folder: under tests the default legacy location must not be used
// when none is passed.
TEST_F(SandboxMigrationTest, ATestRunWithoutALegacyOverrideDoesNothing) {
    fs::path home = test::env("HOME");
    fs::path defaultLegacy = home / ".var/app/com.voxlet.app/data/Voxlet";
    // Puts real data at the default location, so that a migration that did fall back to it would
    // be noticed.
    write(defaultLegacy / "history.db", "database");
    Config::migrateFromSandboxIfNeeded(*store, /*isRunningTests=*/true, std::nullopt, target, preferences, fileManager,
                                       false);
    EXPECT_EQ(read(defaultLegacy / "history.db"), "database");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SandboxMigrationTest, AMigrationThatFailedIsRetriedAndThenCompletes) {
    write(legacy / "history.db", "database");
    write(legacy / "notes.txt", "notes");
    // Only the plain file fails, so the database family is already through when the error comes.
    failMovesWhere(fileManager, [](const fs::path& from, const fs::path&) { return from.filename() == "notes.txt"; });
    migrate();
    EXPECT_FALSE(fs::exists(marker()));
    // What has arrived stays in the target; the failure of a later entry does not undo it.
    EXPECT_EQ(read(target / "history.db"), "database");

    // With the hook gone, the second run finds only notes.txt left to move, completes and writes
    // the marker.
    fileManager.onMove = nullptr;
    migrate();
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(read(target / "notes.txt"), "notes");
    EXPECT_FALSE(fs::exists(legacy));
}

// The first conflict name has no number, so counting starts at 2 for the second one.
TEST(SandboxMigrationNames, ConflictNamesCountUpFromTwo) {
    auto folder = test::freshFolder();
    auto& fileManager = DefaultFileManager::shared();
    EXPECT_EQ(nextLegacyConflictURL(folder / "a.txt", fileManager), folder / "a.txt.legacy-sandbox");
    write(folder / "a.txt.legacy-sandbox", "");
    EXPECT_EQ(nextLegacyConflictURL(folder / "a.txt", fileManager), folder / "a.txt.legacy-sandbox.2");
    write(folder / "a.txt.legacy-sandbox.2", "");
    EXPECT_EQ(nextLegacyConflictURL(folder / "a.txt", fileManager), folder / "a.txt.legacy-sandbox.3");

    EXPECT_EQ(nextSQLiteLegacyConflictURL(folder / "history.db", fileManager),
              folder / "history.db.legacy-sandbox");
    // Only a sidecar of the conflict name exists, yet the SQLite variant treats the whole name as
    // taken. Otherwise a migrated database would be paired with a foreign -shm file.
    write(folder / "history.db.legacy-sandbox-shm", "");
    EXPECT_EQ(nextSQLiteLegacyConflictURL(folder / "history.db", fileManager),
              folder / "history.db.legacy-sandbox.2");
}

} // namespace
} // namespace voxlet
