/*
 * Checks FileSystemActor's moves, copies, removals, conditional changes and probes against real
 * files in a fresh folder. The fixture hands the actor a FakeFileManager, a TestClock and a
 * manually driven main executor, so a test can fail a chosen step through a hook and step through
 * the retry waits without real time passing. Results are read from the files left on disk, the
 * manager's call counts and the log. The last test does without the fixture and uses the shared
 * actor from background threads.
 */
#include "VoxletCore/Foundation/FileSystemActor.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/TestClock.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "FakeFileManager.hpp"
#include "LogFiles.hpp"
#include "ManualMainActor.hpp"
#include "Support/TestEnvironment.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using concurrency::CancellationError;
using concurrency::MainActor;
using concurrency::ManualExecutor;
using concurrency::Task;
using concurrency::TestClock;
using test::readLines;
using test::readText;
using ::testing::HasSubstr;

// The temporary stream closes at the end of the statement, so the file is complete before the next
// line runs. A missing parent folder is not reported: the file is just not there.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sorted, because directory iteration has no fixed order. Only the top level is listed, dot files
// included, so a forgotten backup shows up in the tests' exact name lists.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// With start position 0, rfind can match only at the very beginning, which makes this a prefix
// test.
bool isBackupName(const fs::path& path) {
    return path.filename().string().rfind(".voxlet-replace-", 0) == 0;
}

// Members are built in the order written, and that order matters: work needs folder, and the actor
// needs work, the manager, the clock and main. Being last, the actor is also destroyed first,
// while the objects passed to it are still alive.
class FileSystemActorTest : public ::testing::Test {
protected:
    // The log goes to a sibling of work, so log files do not appear in listings of work.
    void SetUp() override { VLog::updateDirectory(logs); }
    // The standard settings store outlives the fixture; dropping the key keeps a test that turned
    // debug logging on from changing the next one.
    void TearDown() override { SettingsStore::standard().remove("enableDebugLogging"); }

    // Returns the handle without waiting for the result. The tests rely on the task having already
    // run up to its first wait by then.
    template <class T>
    concurrency::TaskHandle<T> start(Task<T> task) {
        return mainActor.start(std::move(task));
    }
    // For tasks that need no clock step; one that sleeps between retries needs start and
    // clock.advance instead.
    template <class T>
    T run(Task<T> task) {
        return mainActor.run(std::move(task));
    }
    // Flushes first, so that lines the logger still holds are in the file before it is read.
    std::vector<std::string> logLines() {
        VLog::shared()->flush();
        return readLines(logs / "app.log");
    }

    test::ManualMainActor mainActor;
    ManualExecutor* main = &mainActor.executor();
    TestClock clock;
    test::FakeFileManager fileManager;
    fs::path folder = test::freshFolder();
    fs::path logs = folder / "logs";
    fs::path work = folder / "work";
    std::unique_ptr<FileSystemActor> actor = [this] {
        fs::create_directories(work);
        return std::make_unique<FileSystemActor>(fileManager, clock, main);
    }();
};

// Overwriting takes two moves: model.bin to a backup name in the same folder, then new to
// model.bin. The old content therefore exists under one name or the other until the new file is in
// place.
TEST_F(FileSystemActorTest, AnOverwritingMoveSetsTheOldFileAsideAndRemovesItAfterwards) {
    writeText(work / "new", "new");
    writeText(work / "model.bin", "old");
    std::vector<std::pair<fs::path, fs::path>> moves;
    fileManager.onMove = [&](const fs::path& from, const fs::path& to) { moves.emplace_back(from, to); };

    run(actor->moveItem(work / "new", work / "model.bin", true));

    EXPECT_EQ(readText(work / "model.bin"), "new");
    // A backup that was not cleaned up would appear here as a second name.
    EXPECT_THAT(namesIn(work), ::testing::ElementsAre("model.bin"));
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].first, work / "model.bin");
    EXPECT_EQ(moves[0].second.parent_path(), work);
    EXPECT_TRUE(isBackupName(moves[0].second));
    // The prefix ".voxlet-replace-" is 16 characters long, so everything from index 16 on must
    // parse as a UUID.
    EXPECT_TRUE(UUID::parse(moves[0].second.filename().string().substr(16)).has_value()) << moves[0].second;
    EXPECT_EQ(moves[1], std::make_pair(work / "new", work / "model.bin"));
    EXPECT_TRUE(logLines().empty());
}

// The hook fails only moves out of new, so setting model.bin aside and putting it back still work.
TEST_F(FileSystemActorTest, AFailingOverwritingMoveRestoresTheOldFileAfterThreeAttempts) {
    writeText(work / "new", "new");
    writeText(work / "model.bin", "old");
    fileManager.onMove = [&](const fs::path& from, const fs::path&) {
        if (from == work / "new") throw FileManagerError(EIO, "disk on fire");
    };

    auto handle = start(actor->moveItem(work / "new", work / "model.bin", true));
    // The first attempt ran inside start; the waits of 100 ms and 200 ms lead to the second and
    // third, after which the task gives up.
    clock.advance(100ms);
    clock.advance(200ms);
    ASSERT_TRUE(handle.isDone());
    try {
        handle.get();
        FAIL() << "the move reported success";
    } catch (const FileManagerError& error) {
        EXPECT_EQ(error.description(), "disk on fire");
    }
    EXPECT_EQ(readText(work / "model.bin"), "old");
    EXPECT_THAT(namesIn(work), ::testing::ElementsAre("model.bin", "new"));
    const auto lines = logLines();
    // Three attempts failed but one line is logged, for the final failure.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("[APP] [ERROR] FileSystemActor: Failed to move new to " +
                                              (work / "model.bin").string() + ": disk on fire"));
}

// No hook is needed: the real manager refuses to move onto an existing file. Attempts fall at 0,
// 100 and 300 ms, and the steps of 99 + 1 and 199 + 1 pin each wait to the millisecond.
TEST_F(FileSystemActorTest, AMoveOntoAnExistingFileWithoutOverwriteRetriesOnTheClock) {
    writeText(work / "new", "new");
    writeText(work / "dst", "old");

    auto handle = start(actor->moveItem(work / "new", work / "dst", false));
    EXPECT_EQ(fileManager.count("moveItem"), 1u);
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(99ms);
    EXPECT_EQ(fileManager.count("moveItem"), 1u);
    clock.advance(1ms);
    EXPECT_EQ(fileManager.count("moveItem"), 2u);
    clock.advance(199ms);
    EXPECT_EQ(fileManager.count("moveItem"), 2u);
    EXPECT_FALSE(handle.isDone());
    clock.advance(1ms);
    EXPECT_EQ(fileManager.count("moveItem"), 3u);
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), FileManagerError);
    EXPECT_EQ(readText(work / "dst"), "old");
    EXPECT_EQ(readText(work / "new"), "new");
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("[ERROR] FileSystemActor: Failed to move new to " + (work / "dst").string()));
}

// A second call on the same actor completes while the move sleeps. A wait that kept the actor busy
// would leave that call unfinished.
TEST_F(FileSystemActorTest, TheRetryWaitDoesNotHoldTheActor) {
    writeText(work / "new", "new");
    writeText(work / "dst", "old");
    auto move = start(actor->moveItem(work / "new", work / "dst", false));
    ASSERT_EQ(clock.sleeperCount(), 1u);
    auto other = start(actor->fileExistsIsolated(work / "dst"));
    ASSERT_TRUE(other.isDone());
    EXPECT_TRUE(other.get());
    EXPECT_FALSE(move.isDone());
    // Ends the sleeping move, so that no task is still waiting on the clock when the fixture goes
    // away.
    move.cancel();
    main->runUntilIdle();
}

TEST_F(FileSystemActorTest, CreatesAMissingDestinationFolderChain) {
    writeText(work / "new", "new");
    run(actor->moveItem(work / "new", work / "a" / "b" / "dst", false));
    EXPECT_EQ(readText(work / "a" / "b" / "dst"), "new");
    writeText(work / "copy-me", "c");
    run(actor->copyItem(work / "copy-me", work / "x" / "y" / "copy", false));
    EXPECT_EQ(readText(work / "x" / "y" / "copy"), "c");
    EXPECT_EQ(readText(work / "copy-me"), "c");
}

// The parent folder is made before the retried part: its error reaches the caller with no clock
// step, no move tried and no log line.
TEST_F(FileSystemActorTest, AParentFolderThatCannotBeMadeFailsAtOnce) {
    writeText(work / "new", "new");
    fileManager.onCreateDirectory = [](const fs::path&) { throw FileManagerError(EACCES, "no entry"); };
    auto handle = start(actor->moveItem(work / "new", work / "sub" / "dst", false));
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), FileManagerError);
    EXPECT_EQ(fileManager.count("moveItem"), 0u);
    EXPECT_TRUE(logLines().empty());
}

// Both cases ask to overwrite, and the copy also needs a missing folder, so a cancellation check
// that came too late would show as a set-aside move or a created folder.
TEST_F(FileSystemActorTest, ACancelledTaskTouchesNothingAndLogsNothing) {
    writeText(work / "new", "new");
    writeText(work / "dst", "old");
    for (const bool copy : {false, true}) {
        auto task = copy ? actor->copyItem(work / "new", work / "sub" / "dst", true)
                         : actor->moveItem(work / "new", work / "dst", true);
        // Uses spawn instead of start because the task must still be queued when it is cancelled;
        // runUntilIdle then gives it its first step.
        auto handle = spawn(MainActor::executor(), std::move(task));
        handle.cancel();
        main->runUntilIdle();
        ASSERT_TRUE(handle.isDone());
        EXPECT_THROW(handle.get(), CancellationError);
    }
    EXPECT_EQ(fileManager.count("createDirectory"), 0u);
    EXPECT_EQ(fileManager.count("moveItem"), 0u);
    EXPECT_THAT(namesIn(work), ::testing::ElementsAre("dst", "new"));
    EXPECT_TRUE(logLines().empty());
}

// Cancelling ends the wait without the clock moving. It is not logged as a failed move.
TEST_F(FileSystemActorTest, CancellingDuringARetryWaitEndsWithoutAnotherAttempt) {
    writeText(work / "new", "new");
    writeText(work / "dst", "old");
    auto handle = start(actor->moveItem(work / "new", work / "dst", false));
    ASSERT_EQ(clock.sleeperCount(), 1u);
    handle.cancel();
    main->runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_EQ(fileManager.count("moveItem"), 1u);
    EXPECT_TRUE(logLines().empty());
}

// The operation and its undo both fail here. The caller gets the operation's error, the restore
// error goes to the log, and the old content survives under the backup name.
TEST_F(FileSystemActorTest, AFailedRestoreLeavesTheBackupAndThrowsTheOperationsError) {
    writeText(work / "new", "new");
    writeText(work / "dst", "old");
    // Setting dst aside starts from dst and so matches neither condition: that move goes through,
    // and the throws hit the operation and then the restore.
    fileManager.onMove = [&](const fs::path& from, const fs::path&) {
        if (from == work / "new") throw FileManagerError(EIO, "operation failed");
        if (isBackupName(from)) throw FileManagerError(EIO, "restore failed");
    };
    auto handle = start(actor->moveItem(work / "new", work / "dst", true));
    // Covers both retry waits, 100 + 200 ms.
    clock.advance(300ms);
    ASSERT_TRUE(handle.isDone());
    try {
        handle.get();
        FAIL();
    } catch (const FileManagerError& error) {
        EXPECT_EQ(error.description(), "operation failed");
    }
    // The first attempt set the old file aside and could not put it back.
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (isBackupName(entry.path())) backups.push_back(entry.path());
    }
    // There is just one backup: after the first attempt dst is gone, so later attempts have
    // nothing to set aside.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(readText(backups[0]), "old");
    const auto lines = logLines();
    // Only the first and last lines are checked, which leaves room for others between them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("[ERROR] FileSystemActor: Failed to restore previous destination at " +
                                              (work / "dst").string() + ": restore failed"));
    EXPECT_THAT(lines.back(), HasSubstr("FileSystemActor: Failed to move new to"));
}

TEST_F(FileSystemActorTest, AnOverwritingCopyReplacesAndKeepsTheSource) {
    writeText(work / "src", "fresh");
    writeText(work / "dst", "stale");
    run(actor->copyItem(work / "src", work / "dst", true));
    EXPECT_EQ(readText(work / "dst"), "fresh");
    EXPECT_EQ(readText(work / "src"), "fresh");
    EXPECT_THAT(namesIn(work), ::testing::ElementsAre("dst", "src"));
}

// The missing item is removed twice to compare the logging: silent at first, one debug line once
// the setting is on. The change takes effect without a new actor.
TEST_F(FileSystemActorTest, RemovingAMissingItemIsNoErrorAndLeavesADebugLine) {
    run(actor->removeItem(work / "missing"));
    EXPECT_TRUE(logLines().empty());
    SettingsStore::standard().set("enableDebugLogging", true);
    run(actor->removeItem(work / "missing"));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("[APP] [DEBUG] FileSystemActor: removeItem called for non-existent file: " +
                                              (work / "missing").string()));
    fs::create_directories(work / "tree" / "sub");
    run(actor->removeItem(work / "tree"));
    EXPECT_FALSE(fs::exists(work / "tree"));
}

// An existing file counts as success without the manager being asked to create anything, hence the
// count of 0. A missing parent folder gives false, unlike a move, which makes the folder.
TEST_F(FileSystemActorTest, CreateFileLeavesAnExistingFileAlone) {
    writeText(work / "f", "kept");
    EXPECT_TRUE(run(actor->createFile(work / "f", std::vector<std::uint8_t>{'x'})));
    EXPECT_EQ(readText(work / "f"), "kept");
    EXPECT_EQ(fileManager.count("createFile"), 0u);
    EXPECT_TRUE(run(actor->createFile(work / "g", std::vector<std::uint8_t>{'x'})));
    EXPECT_EQ(readText(work / "g"), "x");
    EXPECT_FALSE(run(actor->createFile(work / "missing" / "h", std::nullopt)));
}

// In the first call enc is absent, so nothing happens and nothing fails. In the second both
// folders exist and enc replaces the empty enc.disabled; the weights file inside shows which one
// survived.
TEST_F(FileSystemActorTest, ToggleMovesOnlyWhenSomethingIsThere) {
    run(actor->toggleFile(work / "enc", work / "enc.disabled"));
    EXPECT_THAT(namesIn(work), ::testing::IsEmpty());
    fs::create_directories(work / "enc");
    writeText(work / "enc" / "weights", "w");
    fs::create_directories(work / "enc.disabled");
    run(actor->toggleFile(work / "enc", work / "enc.disabled"));
    EXPECT_THAT(namesIn(work), ::testing::ElementsAre("enc.disabled"));
    EXPECT_EQ(readText(work / "enc.disabled" / "weights"), "w");
}

// mutate asks the decision what to do and applies the answer to the path it was given. The
// returned bool tells whether a change was carried out.
TEST_F(FileSystemActorTest, MutateCarriesOutTheDecisionOrNothing) {
    writeText(work / "voice.json.tmp", "v");
    const auto before = fileManager.calls().size();
    EXPECT_FALSE(run(actor->mutate(work / "voice.json.tmp", [](FileManagerProviding&) {
        return std::optional<IsolatedFileMutation>();
    })));
    // Equal counts show that an empty decision costs no file call, not even an existence test.
    EXPECT_EQ(fileManager.calls().size(), before);

    const FileSystemActor::Decision moveWhenPresent = [&](FileManagerProviding& manager) {
        return manager.fileExists((work / "voice.json.tmp").string())
                   ? std::optional(IsolatedFileMutation::move(work / "voices" / "voice.json", true))
                   : std::nullopt;
    };
    // The same decision is used twice: here it finds the file and the move makes voices on the
    // way; the second time the file is gone and the result is false.
    EXPECT_TRUE(run(actor->mutate(work / "voice.json.tmp", moveWhenPresent)));
    EXPECT_EQ(readText(work / "voices" / "voice.json"), "v");
    EXPECT_FALSE(run(actor->mutate(work / "voice.json.tmp", moveWhenPresent)));

    EXPECT_TRUE(run(actor->mutate(work / "voices", [](FileManagerProviding&) {
        return std::optional(IsolatedFileMutation::remove());
    })));
    EXPECT_FALSE(fs::exists(work / "voices"));
    // A removal decided for a missing item fails: no existence test is made.
    auto failed = start(actor->mutate(work / "voices", [](FileManagerProviding&) {
        return std::optional(IsolatedFileMutation::remove());
    }));
    // removeItem, by contrast, accepts a missing item.
    EXPECT_THROW(failed.get(), FileManagerError);
}

TEST_F(FileSystemActorTest, ReadsAndWritesWholeFiles) {
    // The 0 and 255 bytes show that content passes through as binary, not as text that ends at the
    // first zero.
    const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
    run(actor->writeFile(bytes, work / "data"));
    EXPECT_EQ(run(actor->readFile(work / "data")), bytes);
    auto missing = start(actor->readFile(work / "missing"));
    EXPECT_THROW(missing.get(), FileManagerError);
}

TEST_F(FileSystemActorTest, ProbesReportFailureAsNone) {
    writeText(work / "five", "12345");
    EXPECT_EQ(actor->getFileSize(work / "five"), 5);
    EXPECT_EQ(actor->getFileSize(work / "missing"), std::nullopt);
    // With value_or(0) a missing answer fails the comparison instead of being read from an empty
    // optional.
    EXPECT_GT(run(actor->getSystemFreeSpace(work.string())).value_or(0), 0);
    EXPECT_EQ(run(actor->getSystemFreeSpace((work / "missing").string())), std::nullopt);
    EXPECT_EQ(run(actor->getApplicationSupportDirectory()), fs::path(test::env("XDG_DATA_HOME")));
    // From here on the manager returns an empty folder list, which the actor must turn into no
    // value.
    fileManager.noStandardFolders = true;
    EXPECT_EQ(run(actor->getApplicationSupportDirectory()), std::nullopt);
    EXPECT_EQ(run(actor->contentsOfDirectory(work)), std::vector<fs::path>{work / "five"});
}

// The variable is looked up at the time of the call, after the actor was built, and wins over the
// manager's folder when set.
TEST_F(FileSystemActorTest, TheTemporaryFolderFollowsTestTempDir) {
    fileManager.temporaryFolder = folder / "provider-temp";
    EXPECT_EQ(actor->temporaryDirectory(), folder / "provider-temp");
    ::setenv("TEST_TEMP_DIR", (folder / "from-env").c_str(), 1);
    // An EXPECT lets the test go on after a mismatch and clear the variable, which the whole
    // process shares.
    EXPECT_EQ(actor->temporaryDirectory(), folder / "from-env");
    ::unsetenv("TEST_TEMP_DIR");
}

TEST(FileSystemActorSharedTest, TheSharedActorWorksFromOtherThreads) {
    const fs::path folder = test::freshFolder();
    std::ofstream(folder / "a") << "a";
    FileSystemActor& actor = FileSystemActor::shared();
    EXPECT_EQ(&actor, &FileSystemActor::shared());
    std::vector<concurrency::TaskHandle<void>> moves;
    // Eight overwriting moves compete for dst, so one may have to replace what another left. Which
    // number ends up in dst depends on timing, so only the names are checked.
    for (int i = 0; i < 8; ++i) {
        std::ofstream(folder / ("src" + std::to_string(i))) << i;
        moves.push_back(spawn(concurrency::backgroundExecutor(),
                              actor.moveItem(folder / ("src" + std::to_string(i)), folder / "dst", true)));
    }
    // Waits for each move and rethrows its error, so the listing below is taken when none is still
    // running.
    for (auto& move : moves) move.get();
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"a", "dst"}));
}

} // namespace
} // namespace voxlet
