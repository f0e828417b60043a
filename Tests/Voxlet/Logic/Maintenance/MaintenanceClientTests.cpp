/*
 * Checks the live maintenance and updates clients over their real manager and updater. The
 * clean-up tests lay out snapshot folders on disk, run the client's task on a hand-driven main
 * executor and then look at the disk and the log. The updates test puts a counting framework under
 * a real Updater and steps the same executor to see when the calls arrive.
 */
#include "../Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/Logic/Dependencies/MaintenanceClient.hpp"
#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp"
#include "VoxletCore/Foundation/Updater.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/MainActor.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Gives a test its own folder with a settings file and a temporary folder in it, so the clean-up
// works on real files that belong to this test alone.
class MaintenanceClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = Config::make(SettingsStore::open(folder / "settings.json"), std::nullopt, /*isMockMode*/ true,
                              /*isRunningTests=*/true);
        // Has to come before a test makes its manager, which keeps the temporary folder it finds
        // in the config at that time.
        config->setTemporaryDirectory(folder / "tmp");
        fs::create_directories(folder / "tmp");
    }

    fs::path snapshots() const { return folder / "tmp" / "ClipboardSnapshots"; }

    // Main-actor jobs wait here until the test runs them, which lets a test look at the state
    // before and after a job.
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    fs::path folder = voxlet::test::freshFolder();
    std::shared_ptr<Config> config;
    RecordedLog log;
};

// A nested folder with a file shows that the removal is recursive, and other.txt beside the folder
// shows that it stops at the snapshot folder.
TEST_F(MaintenanceClientTest, TheCleanupRemovesTheSnapshotFolderWithEverythingInIt) {
    fs::create_directories(snapshots() / "nested");
    std::ofstream(snapshots() / "3F2504E0.bin") << "large clipboard item";
    std::ofstream(snapshots() / "nested" / "left.bin") << "x";
    std::ofstream(folder / "tmp" / "other.txt") << "kept";
    auto client = MaintenanceClient::live(std::make_shared<MaintenanceManager>(config, log.client()));
    run(*main, client.cleanupClipboardSnapshots());
    EXPECT_FALSE(fs::exists(snapshots()));
    EXPECT_TRUE(fs::exists(folder / "tmp" / "other.txt"));
    // A clean-up that succeeds leaves no line, so a line in the log means that something went
    // wrong.
    EXPECT_EQ(*log.lines, Strings{});
}

// The snapshot files live on disk below the cache folder; the folder earlier
// versions kept in the temporary folder goes at the same clean-up.
TEST_F(MaintenanceClientTest, TheCleanupRemovesTheSnapshotFolderOfTheCacheFolderAndTheEarlierOne) {
    const auto cached = config->cacheDirectory() / "ClipboardSnapshots";
    // If both places were the same folder, one removal would satisfy both checks below.
    ASSERT_NE(cached.parent_path(), folder / "tmp");
    fs::create_directories(cached);
    std::ofstream(cached / "3F2504E0") << "large clipboard item";
    fs::create_directories(snapshots());
    std::ofstream(snapshots() / "old") << "from an earlier version";
    auto client = MaintenanceClient::live(std::make_shared<MaintenanceManager>(config, log.client()));
    run(*main, client.cleanupClipboardSnapshots());
    EXPECT_FALSE(fs::exists(cached));
    EXPECT_FALSE(fs::exists(snapshots()));
    EXPECT_EQ(*log.lines, Strings{});
}

// A missing folder is the normal case of a start with nothing left over, so it must not count as a
// failed removal.
TEST_F(MaintenanceClientTest, WithoutASnapshotFolderNothingHappensAndNothingIsLogged) {
    auto client = MaintenanceClient::live(std::make_shared<MaintenanceManager>(config, log.client()));
    run(*main, client.cleanupClipboardSnapshots());
    EXPECT_EQ(*log.lines, Strings{});
}

// The config moves to another temporary folder after the manager is made. snapshots() still names
// the first one, so its removal shows that the manager did not read the setting again.
TEST_F(MaintenanceClientTest, TheTemporaryFolderIsTheOneTheSettingsHadWhenTheManagerWasMade) {
    auto manager = std::make_shared<MaintenanceManager>(config, log.client());
    config->setTemporaryDirectory(folder / "elsewhere");
    fs::create_directories(snapshots());
    run(*main, MaintenanceClient::live(manager).cleanupClipboardSnapshots());
    EXPECT_FALSE(fs::exists(snapshots()));
}

// The fake throws in place of removing, so the folder stays; run() returning normally shows that
// the error ended in the log.
TEST_F(MaintenanceClientTest, AFailedRemovalIsLoggedAndNotReported) {
    fs::create_directories(snapshots());
    voxlet::test::FakeFileManager files;
    files.onRemove = [](const fs::path& path) {
        throw FileManagerError(EACCES, "cannot remove " + path.filename().string());
    };
    auto client = MaintenanceClient::live(std::make_shared<MaintenanceManager>(config, log.client(), &files));
    run(*main, client.cleanupClipboardSnapshots());
    EXPECT_TRUE(fs::exists(snapshots()));
    EXPECT_EQ(*log.lines,
              Strings{"ERROR Maintenance: Failed to cleanup clipboard snapshots: cannot remove ClipboardSnapshots"});
}

// The update framework's controller, counting what the updater asks of it.
class CountingUpdateFramework final : public UpdateFramework {
public:
    // These point at the test's own counters, which have to outlive the updater that owns this
    // object.
    int* starts;
    int* checks;
    CountingUpdateFramework(int* s, int* c) : starts(s), checks(c) {}
    std::string name() const override { return "Counting"; }
    void startUpdater() override { ++*starts; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
    // Offers a check only after a start, so the order of the two calls matters to an updater that
    // asks.
    bool canCheckForUpdates() const override { return *starts > 0; }
    void checkForUpdates() override { ++*checks; }
};

TEST_F(MaintenanceClientTest, TheUpdatesClientStartsTheUpdaterOnceInAMainActorJob) {
    // The fixture makes its config in mock mode; this test needs one that looks like a normal run
    // with the setup done.
    config->isMockModeEnabled = false;
    config->hasCompletedSetup = true;
    int starts = 0;
    int checks = 0;
    auto updater = std::make_shared<Updater>(
        config, [] { return false; },
        [&](UpdateFrameworkDelegate&) { return std::make_unique<CountingUpdateFramework>(&starts, &checks); },
        /*isRunningTests*/ false);
    auto client = UpdatesClient::live(updater);
    client.startIfNeeded();
    // The call has only queued a job on the main actor, so the framework is untouched until the
    // executor runs.
    EXPECT_EQ(starts, 0);
    main->runUntilIdle();
    EXPECT_EQ(starts, 1);
    // Starting a started updater changes nothing.
    client.startIfNeeded();
    main->runUntilIdle();
    EXPECT_EQ(starts, 1);
    client.checkForUpdates();
    main->runUntilIdle();
    EXPECT_EQ(checks, 1);
}

} // namespace
} // namespace voxlet::app::test
