/*
 * Checks the removal of the program's data in two layers. The guard is run alone over made-up
 * folder trees, then MaintenanceManager runs its full clean-up on the home folder that the
 * environment gives this test run. The fixture wraps the hooks of the composition root so that
 * they note their order in events. Together the tests fix the sequence: check the folder, reset
 * the settings, wait on the clock, stop the writers, close the history, shut down the logger. What
 * a failure reports depends on how far this got.
 */
#include "../Lifecycle/ClientTestSupport.hpp"

#include "Voxlet/App/AppCompositionRoot.hpp"
#include "Voxlet/Desktop/AutostartEntry.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceManager.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceSupportPathValidation.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/DatabaseManager.hpp"
#include "VoxletCore/Foundation/FakeFileManager.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Support/FaultRecorder.hpp"
#include "Support/TestEnvironment.hpp"

#include "Concurrency/ImmediateClock.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TestClock.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

namespace fs = std::filesystem;
namespace Guard = MaintenanceSupportPathValidation;
using Reason = Guard::RejectionReason;

// An unset variable gives an empty path, which callers have to rule out before they build on it.
fs::path envFolder(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? fs::path(value) : fs::path();
}

// Makes the missing parent folders first, since opening a file in a missing folder fails without a
// word; an existing file is overwritten.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Reads the whole file byte for byte, so two readings can be compared; a file that cannot be
// opened gives an empty string.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- The guard, as a table over folders made for it.

struct GuardCase {
    std::string name;
    std::string path; // below the bounds' root; "$HOME" and "/" as they are
    // Empty when the folder may be removed, otherwise the reason the guard has to give.
    std::optional<Reason> expected;
};

class MaintenanceGuardTest : public ::testing::TestWithParam<GuardCase> {};

// Builds the same small tree for each case: a home with a data folder inside, and a second Voxlet
// folder outside both.
TEST_P(MaintenanceGuardTest, OnlyTheProgramsOwnFolderInsideTheDataHomeMayGo) {
    const fs::path root = voxlet::test::freshFolder();
    fs::create_directories(root / "home" / "data" / "Voxlet");
    fs::create_directories(root / "home" / "data" / "Other");
    fs::create_directories(root / "elsewhere" / "Voxlet");
    // Linked points straight at the outer Voxlet folder, and through points at that folder's
    // parent. The path through/Voxlet therefore looks right by its text alone and is found out
    // only when links are followed.
    fs::create_directory_symlink(root / "elsewhere" / "Voxlet", root / "home" / "data" / "Linked");
    fs::create_directory_symlink(root / "elsewhere", root / "home" / "data" / "through");
    // The first path is the data home a folder must lie in, the second the user's home.
    const Guard::Bounds bounds{root / "home" / "data", root / "home"};

    const auto& c = GetParam();
    fs::path path = c.path == "/" ? fs::path("/") : root / c.path;
    EXPECT_EQ(Guard::rejectionReason(path, "Voxlet", bounds), c.expected) << c.name << ": " << path;
}

// A folder passes when it is named exactly Voxlet and lies below the data home, even if it does
// not exist yet. The climbing case starts inside, but the two steps up from home/data lead to the
// root of the tree and so to elsewhere/Voxlet. The shared assets case has the right name and place
// and is refused for its parent folders, hence the other reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaintenanceGuardTest,
    ::testing::Values(GuardCase{"own folder", "home/data/Voxlet", std::nullopt},
                      GuardCase{"own folder with a trailing separator", "home/data/Voxlet/", std::nullopt},
                      GuardCase{"own folder not made yet", "home/data/sub/Voxlet", std::nullopt},
                      GuardCase{"another name", "home/data/Other", Reason::suspiciousPath},
                      GuardCase{"other letter case", "home/data/voxlet", Reason::suspiciousPath},
                      GuardCase{"the data home itself", "home/data", Reason::suspiciousPath},
                      GuardCase{"the home folder", "home", Reason::suspiciousPath},
                      GuardCase{"the root", "/", Reason::suspiciousPath},
                      GuardCase{"outside the data home", "elsewhere/Voxlet", Reason::suspiciousPath},
                      GuardCase{"climbing out", "home/data/../../elsewhere/Voxlet", Reason::suspiciousPath},
                      GuardCase{"a link named like another folder", "home/data/Linked", Reason::suspiciousPath},
                      GuardCase{"through a linked folder", "home/data/through/Voxlet", Reason::suspiciousPath},
                      GuardCase{"shared test assets", "home/data/assets/voxlet-models/Voxlet",
                                Reason::sharedTestAssets}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names may hold letters, digits and underscores only, so "own folder" becomes
        // own_folder. Two case names that differ just in other characters would collide.
        for (auto& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The folder exists and has the right name, so the missing base alone causes the refusal: not
// knowing the data home must not mean that anything goes.
TEST(MaintenanceGuardBoundsTest, WithoutABaseEveryFolderIsRefused) {
    const fs::path folder = voxlet::test::freshFolder() / "Voxlet";
    fs::create_directories(folder);
    EXPECT_EQ(Guard::rejectionReason(folder, "Voxlet", Guard::Bounds{}), Reason::suspiciousPath);
}

TEST(MaintenanceGuardBoundsTest, ATestRunsBaseIsItsOwnDataHomeAndNothingOutsideItsFolder) {
    const auto bounds = Guard::processBounds(/*isRunningTests*/ true);
    ASSERT_TRUE(bounds.base.has_value());
    // The run's data home lies inside the test's own folder, which is why it is accepted as the
    // base.
    EXPECT_EQ(*bounds.base, envFolder("XDG_DATA_HOME"));

    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied, because the pointer from getenv may no longer hold after setenv. The value is put
    // back at the end, since the fixture below builds its folders from the same variable.
    const std::string kept = saved != nullptr ? saved : "";
    ::setenv("XDG_DATA_HOME", "/usr/share", 1);
    // In a test run a data home outside the test's folder gives no base, and without a base the
    // guard refuses whatever it is asked. A normal run takes the same value as it is.
    EXPECT_FALSE(Guard::processBounds(true).base.has_value());
    EXPECT_EQ(*Guard::processBounds(false).base, fs::path("/usr/share"));
    ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
}

// The two texts are compared in full because the manager's error and its log line are built on
// them.
TEST(MaintenanceGuardBoundsTest, TheLogTextsNameThePath) {
    EXPECT_EQ(Guard::logMessage(Reason::sharedTestAssets, "/a/Voxlet"),
              "Cleanup aborted: appSupportDir points to shared test assets: /a/Voxlet");
    EXPECT_EQ(Guard::logMessage(Reason::suspiciousPath, "/a/Voxlet"),
              "Cleanup aborted: appSupportDir path looks suspicious: /a/Voxlet");
}

// ---- The manager on this run's throw-away home.

class MaintenanceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataHome = envFolder("XDG_DATA_HOME");
        // With the variable unset, support would become the relative path Voxlet, and TearDown
        // would delete that below the working folder. The assertion ends SetUp before support is
        // set.
        ASSERT_FALSE(dataHome.empty());
        support = dataHome / "Voxlet";
        // The store is kept beside the config, so a test can look at stored keys and the file that
        // the config does not show.
        store = SettingsStore::open(envFolder("XDG_CONFIG_HOME") / "Voxlet" / "settings.json");
        config = Config::make(store, std::nullopt, /*isMockMode*/ true, /*isRunningTests=*/true);
        config->setTemporaryDirectory(voxlet::test::freshFolder());
    }

    void TearDown() override {
        std::error_code ignored;
        // Removes what a test left, so the next one can make its folder or link under the same
        // name. A link is removed without following it, and the error code keeps a failure from
        // throwing.
        fs::remove_all(support, ignored);
    }

    // Makes a manager for the given support folder with the program's own hooks, wrapped so that
    // the test sees their order. Without a clock, waits end at once; the database may be left out.
    // The hooks capture the fixture, so the manager must not outlive the test.
    std::shared_ptr<MaintenanceManager> makeManager(fs::path supportFolder,
                                                    std::shared_ptr<concurrency::Clock> clock = nullptr,
                                                    FileManagerProviding* files = nullptr,
                                                    std::shared_ptr<DatabaseManager> database = nullptr) {
        config->setAppSupportDir(std::move(supportFolder));
        auto hooks = AppCompositionRoot::maintenanceHooks(/*isRunningTests=*/true, {}, {}, log.client(), database);
        // The original hook is kept and still called after the note, so the real work is done and
        // not just recorded.
        auto stop = hooks.stopWriters;
        hooks.stopWriters = [this, stop] {
            events.push_back("writers stopped");
            stop();
        };
        auto close = hooks.closeHistory;
        hooks.closeHistory = [this, close] {
            events.push_back("history closing");
            return close();
        };
        // Replaced and not wrapped: the shutdown is noted but not carried out.
        hooks.shutdownLogger = [this] { events.push_back("logger shut down"); };
        // Checked before the counter is put in its place, since afterwards the hook would be set
        // either way.
        EXPECT_FALSE(hooks.removeDesktopShortcuts) << "a test run never touches the desktop's shortcuts";
        hooks.removeDesktopShortcuts = [this] { ++desktopShortcutRemovals; };
        hooks.clock = clock ? clock : std::make_shared<concurrency::ImmediateClock>();
        return std::make_shared<MaintenanceManager>(config, log.client(), files, std::move(hooks));
    }

    // Files at different depths, so that a removal has to go down into folders and not just empty
    // the top one.
    void fillSupportFolder(const fs::path& folder) {
        writeFile(folder / "logs" / "voxlet.log", "line\n");
        writeFile(folder / "models" / "whisper" / "ggml-base.bin", std::string(4096, 'x'));
        writeFile(folder / "history.sqlite", "db");
    }

    fs::path autostartEntry() const { return envFolder("XDG_CONFIG_HOME") / "autostart" / AutostartEntry::fileName; }
    // The entry of the earlier name, as an earlier version wrote it.
    fs::path earlierAutostartEntry() const {
        return envFolder("XDG_CONFIG_HOME") / "autostart" / AutostartEntry::legacyFileName;
    }

    // Moves settings away from their defaults and writes both login entries, so that a reset and a
    // refusal leave visibly different results. expectDefaultSettings and expectChangedSettings are
    // the two possible ends.
    void changeSettings() {
        config->hasCompletedSetup.set(true);
        config->listenHotkeyKey.set("7");
        config->listenHotkeyModifiers.set(1u << 18);
        config->readHotkeyKey.set("8");
        config->playSpeed.set(1.5);
        // Written straight into the store, without a property of the config, to check that the
        // reset also clears keys of this kind.
        store->set("KeyboardShortcuts_listen", std::string("{\"carbonKeyCode\":26}"));
        AutostartEntry::setEnabled(autostartEntry(), true, "/usr/bin/voxlet");
        writeFile(earlierAutostartEntry(), "[Desktop Entry]\nName=Voxlet\nExec=\"/old/build/bin/voxlet\"\nIcon=voxlet\n");
    }

    // Looks in three places: the values in memory, the entries on disk, and the settings file
    // opened anew.
    void expectDefaultSettings() {
        EXPECT_FALSE(config->hasCompletedSetup.get());
        EXPECT_EQ(config->listenHotkeyKey.get(), Constants::Defaults::listenHotkeyKey);
        EXPECT_EQ(config->listenHotkeyModifiers.get(), Constants::Defaults::listenHotkeyModifiers);
        EXPECT_EQ(config->readHotkeyKey.get(), Constants::Defaults::readHotkeyKey);
        EXPECT_DOUBLE_EQ(config->playSpeed.get(), 1.05);
        EXPECT_FALSE(store->contains("KeyboardShortcuts_listen"));
        EXPECT_FALSE(fs::exists(autostartEntry()));
        EXPECT_FALSE(fs::exists(earlierAutostartEntry()));
        // The file itself holds the reset, for the next launch.
        auto reread = SettingsStore::open(store->file());
        // The key has to be present with the value false. A reset that merely dropped it would
        // fail here.
        EXPECT_TRUE(reread->contains(Constants::UserDefaults::hasCompletedSetup));
        EXPECT_FALSE(reread->boolean(Constants::UserDefaults::hasCompletedSetup));
        EXPECT_FALSE(reread->contains("KeyboardShortcuts_listen"));
    }

    // The counterpart for a clean-up that stopped before its first change: the values and both
    // entries must still be what changeSettings made them.
    void expectChangedSettings() {
        EXPECT_TRUE(config->hasCompletedSetup.get());
        EXPECT_EQ(config->listenHotkeyKey.get(), "7");
        EXPECT_DOUBLE_EQ(config->playSpeed.get(), 1.5);
        EXPECT_TRUE(store->contains("KeyboardShortcuts_listen"));
        EXPECT_TRUE(fs::exists(autostartEntry()));
        EXPECT_TRUE(fs::exists(earlierAutostartEntry()));
    }

    // The clean-up runs on this executor, so it advances only while a test drives it.
    std::shared_ptr<concurrency::ManualExecutor> main = concurrency::MainActor::installManual();
    voxlet::testing::FailOnFaults failOnFaults;
    fs::path dataHome;
    fs::path support;
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<Config> config;
    RecordedLog log;
    // Order of the wrapped hooks. An empty list after a failure shows that the clean-up had not
    // begun to shut the program down.
    std::vector<std::string> events;
    int desktopShortcutRemovals = 0;
};

TEST_F(MaintenanceManagerTest, AFactoryResetRemovesTheDataFolderAndTheLoginItemAndRestoresTheDefaults) {
    fillSupportFolder(support);
    // A neighbour in the same data home shows that the removal takes the program's folder and not
    // the folder around it.
    writeFile(dataHome / "neighbour" / "kept.txt", "kept");
    changeSettings();
    auto manager = makeManager(support);
    run(*main, manager->fullCleanup());

    EXPECT_FALSE(fs::exists(support));
    EXPECT_TRUE(fs::exists(dataHome / "neighbour" / "kept.txt"));
    expectDefaultSettings();
    // The order matters: nothing may write while the history closes, and the logger goes last
    // because the others may still have something to log.
    EXPECT_EQ(events, (std::vector<std::string>{"writers stopped", "history closing", "logger shut down"}));
    EXPECT_GE(desktopShortcutRemovals, 1) << "the desktop's shortcuts Voxlet wrote go with the settings";
}

// The program goes on running until the user quits: what it sets after the
// removal (a page writing back what it showed, the exit's last write) stays
// in memory, and the file keeps the reset, so the next start is a first run.
TEST_F(MaintenanceManagerTest, AfterARemovalTheRunningProgramWritesNoSettingsBack) {
    fillSupportFolder(support);
    changeSettings();
    auto manager = makeManager(support);
    run(*main, manager->fullCleanup());
    // Taken now, because the store is released further down and can no longer be asked for its
    // file.
    const auto file = store->file();
    const auto reset = readText(file);
    // Makes sure that the text compared later is really the reset one; otherwise two equal but
    // wrong readings would pass.
    EXPECT_NE(reset.find("\"hasCompletedSetup\": false"), std::string::npos) << reset;

    config->hasCompletedSetup.set(true);
    config->playSpeed.set(1.7);
    // Asks for a write outright, the strongest attempt the running program can make to get its
    // values into the file.
    store->synchronize();
    // Released, the store writes what it holds, unless it finished writing.
    manager.reset();
    config.reset();
    store.reset();
    EXPECT_EQ(readText(file), reset);
    EXPECT_FALSE(fs::exists(support));
}

// Both arguments are taken by value, so the coroutine keeps the database and the text alive while
// it is suspended.
concurrency::Task<void> saveOne(std::shared_ptr<DatabaseManager> database, std::string text) {
    co_await database->save(TranscriptionRecord(UUID::random(), std::move(text), std::nullopt,
                                                std::chrono::system_clock::now(), std::nullopt));
}

TEST_F(MaintenanceManagerTest, TheOpenHistoryIsClosedBeforeItsFolderGoesAndTakesNoDictationAfterwards) {
    fillSupportFolder(support);
    auto database = DatabaseManager::recovering((support / "history.db").string());
    // The history has to be open at first, or finding it unavailable after the clean-up would
    // prove nothing.
    ASSERT_TRUE(database->isAvailable());
    run(*main, saveOne(database, "before the reset"));
    auto manager = makeManager(support, nullptr, nullptr, database);
    run(*main, manager->fullCleanup());

    EXPECT_FALSE(fs::exists(support));
    EXPECT_FALSE(database->isAvailable());
    // A dictation after the reset is refused, not written into the removed
    // file (lost) or into a folder made again.
    EXPECT_THROW(run(*main, saveOne(database, "after the reset")), DatabaseManager::HistoryUnavailable);
    // Looked at again after the refused save, which must not have made the folder anew.
    EXPECT_FALSE(fs::exists(support));
}

// One link to a folder and one to a file lead out of the data folder; a removal that followed
// either would take precious.txt with it.
TEST_F(MaintenanceManagerTest, ALinkInsideTheDataFolderIsRemovedAsALink) {
    const fs::path outside = voxlet::test::freshFolder();
    writeFile(outside / "precious.txt", "kept");
    fillSupportFolder(support);
    fs::create_directory_symlink(outside, support / "models" / "linked");
    fs::create_symlink(outside / "precious.txt", support / "file-link");
    run(*main, makeManager(support)->fullCleanup());
    // symlink_status does not follow links, so even a dangling link left at this place would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(support)));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

// A way to end up with a support path that the guard must refuse, as a function because the
// folders can only be made once the test runs.
struct RefusedCase {
    std::string name;
    // Makes the folder the support path names, and answers it and the folder
    // that must stay whole.
    std::function<std::pair<fs::path, fs::path>(const fs::path& dataHome)> make;
};

// Joins the manager's fixture with the parameter, so a refusal is tested on the same hooks,
// settings and folders as a successful reset.
class MaintenanceRefusalTest : public MaintenanceManagerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MaintenanceRefusalTest, ARefusedFolderStopsTheCleanupAndStaysWhole) {
    // For the link case path is the link and kept its target; in the other two cases they are the
    // same folder.
    const auto [path, kept] = GetParam().make(dataHome);
    writeFile(kept / "inside.txt", "kept");
    changeSettings();
    auto manager = makeManager(path);
    try {
        run(*main, manager->fullCleanup());
        // Reached only when nothing was thrown, which would otherwise let the test pass without
        // checking the error.
        ADD_FAILURE() << "a refused folder was reported as removed";
    } catch (const MaintenanceCleanupError& error) {
        // what() carries the technical line with the path, while userMessage() holds the sentence
        // for the sheet without it.
        EXPECT_EQ(std::string(error.what()), "Cleanup aborted: appSupportDir path looks suspicious: " + path.string());
        EXPECT_EQ(error.stage(), MaintenanceCleanupError::Stage::nothingChanged);
        EXPECT_EQ(error.userMessage(),
                  "Nothing was erased or reset: this folder does not look like Voxlet\u2019s own data folder.");
    }
    EXPECT_TRUE(fs::exists(kept / "inside.txt"));
    EXPECT_TRUE(log.contains("ERROR Maintenance: Cleanup aborted: appSupportDir path looks suspicious: " +
                             path.string()))
        << ::testing::PrintToString(*log.lines);
    // The guard comes before every change: nothing was stopped, the logger
    // still runs, and the settings and the login item are as they were.
    EXPECT_EQ(events, std::vector<std::string>{});
    expectChangedSettings();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaintenanceRefusalTest,
    ::testing::Values(
        RefusedCase{"link",
                    [](const fs::path& dataHome) {
                        // The target is itself named Voxlet, so the name cannot be the reason for
                        // the refusal; what counts is where the link leads.
                        const fs::path target = voxlet::test::freshFolder() / "Voxlet";
                        fs::create_directories(target);
                        fs::create_directories(dataHome);
                        fs::create_directory_symlink(target, dataHome / "Voxlet");
                        return std::pair{dataHome / "Voxlet", target};
                    }},
        RefusedCase{"home",
                    [](const fs::path&) {
                        const fs::path home = envFolder("HOME");
                        return std::pair{home, home};
                    }},
        RefusedCase{"outsideTheDataHome", [](const fs::path& dataHome) {
                        // A sibling of the data home with the right name, so just the place is
                        // wrong.
                        const fs::path other = dataHome.parent_path() / "cache" / "Voxlet";
                        fs::create_directories(other);
                        return std::pair{other, other};
                    }}),
    [](const auto& info) { return info.param.name; });

// A file system mounted inside the data folder is never entered: the reset
// stops before any change and names the mount.
TEST_F(MaintenanceManagerTest, AMountInsideTheDataFolderStopsTheResetBeforeAnyChange) {
    fillSupportFolder(support);
    const fs::path mountPoint = support / "models" / "usb";
    fs::create_directories(mountPoint);
    // Mounting needs rights that a normal user often lacks, so the test is skipped there and not
    // failed.
    if (::mount("voxlet-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    }
    // Unmounts when the test body ends, also after a failed check, and so before TearDown removes
    // the folder. MNT_DETACH takes the mount out of the tree even while something still uses it.
    struct Unmount {
        fs::path point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    // Written after the mount, so the file lies on the mounted file system and not in the folder
    // hidden beneath it.
    writeFile(mountPoint / "precious.bin", "kept");
    changeSettings();
    auto manager = makeManager(support);
    try {
        run(*main, manager->fullCleanup());
        ADD_FAILURE() << "a reset over a mount was reported as done";
    } catch (const MaintenanceCleanupError& error) {
        EXPECT_EQ(error.stage(), MaintenanceCleanupError::Stage::nothingChanged);
        // The user gets the path relative to the data folder, models/usb, while the log line below
        // has the full one.
        EXPECT_EQ(error.userMessage(), "Nothing was erased or reset: \u201cmodels/usb\u201d in Voxlet\u2019s data "
                                       "folder is another file system. Unmount it, then try again.");
        // Nothing was stopped at this stage, so the user can unmount and try again in the same
        // run.
        EXPECT_FALSE(error.needsRestart());
    }
    EXPECT_TRUE(fs::exists(mountPoint / "precious.bin"));
    EXPECT_TRUE(fs::exists(support / "history.sqlite"));
    EXPECT_TRUE(log.contains("ERROR Maintenance: Cleanup aborted: " + mountPoint.string() +
                             " is another file system inside appSupportDir"))
        << ::testing::PrintToString(*log.lines);
    EXPECT_EQ(events, std::vector<std::string>{});
    expectChangedSettings();
}

TEST_F(MaintenanceManagerTest, ACancelledRemovalLeavesTheFolderAndIsReportedAsStopped) {
    fillSupportFolder(support);
    // This clock moves only when told to, and the test does not move it, so the clean-up stays in
    // its wait and can be cancelled there.
    auto clock = std::make_shared<concurrency::TestClock>();
    auto manager = makeManager(support, clock);
    auto handle = concurrency::spawn(concurrency::MainActor::executor(), [&] { return manager->fullCleanup(); });
    // Runs the clean-up up to that wait. The check after it makes sure that the cancel hits a
    // running task and not a finished one.
    main->runUntilIdle();
    ASSERT_FALSE(handle.isDone());
    handle.cancel();
    main->runUntil([&] { return handle.isDone(); });
    try {
        handle.get();
        ADD_FAILURE() << "a cancelled removal was reported as done";
    } catch (const MaintenanceCleanupError& error) {
        // The settings are reset before the wait and the folder goes after it, so a cancel in
        // between leaves half the work done, and the error has to say which half.
        EXPECT_EQ(error.stage(), MaintenanceCleanupError::Stage::settingsReset);
        EXPECT_EQ(error.userMessage(), "Your settings were reset to their defaults. Models, history and logs were kept.");
    }
    EXPECT_TRUE(fs::exists(support / "logs" / "voxlet.log"));
    EXPECT_EQ(log.count("WARNING Maintenance: Cleanup cancelled before deleting app support"), 1u);
    // The writers are stopped only after the wait, so a cancelled clean-up leaves the program able
    // to go on working.
    EXPECT_EQ(events, std::vector<std::string>{});
}

TEST_F(MaintenanceManagerTest, AFailedDeletionIsThrownAndWrittenToStandardErrorAfterTheLoggerIsDown) {
    fillSupportFolder(support);
    voxlet::test::FakeFileManager files;
    // Fails each removal the manager asks for, so the clean-up gets through all its earlier steps
    // and breaks at the deletion.
    files.onRemove = [](const fs::path& path) {
        throw FileManagerError(EACCES, "Could not remove " + path.string());
    };
    auto manager = makeManager(support, nullptr, &files);
    ::testing::internal::CaptureStderr();
    // Stays empty when nothing is thrown, and the check for the beginning of the text then fails.
    std::string message;
    try {
        run(*main, manager->fullCleanup());
    } catch (const MaintenanceCleanupError& error) {
        message = error.what();
        // Past the point of no return: only a restart brings the program back.
        EXPECT_TRUE(error.needsRestart());
        EXPECT_EQ(error.userMessage(), "Your settings were reset and Voxlet stopped its work, but some of its data "
                                       "could not be erased. Quit Voxlet and open it again, then erase all data once "
                                       "more.");
    }
    // Ends the capture that began before the clean-up; what was written to standard error in
    // between is in this text.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(support / "logs" / "voxlet.log"));
    // rfind with position 0 can match at the very start alone, so 0 means that the message begins
    // with this text.
    EXPECT_EQ(message.rfind("Failed during final cleanup: ", 0), 0u) << message;
    EXPECT_NE(errors.find("Maintenance: " + message), std::string::npos) << errors;
    // By now the logger has been told to shut down, so a line sent to it could be lost. The
    // manager must use standard error and leave the log alone.
    EXPECT_EQ(log.count("ERROR Maintenance: Failed during final cleanup"), 0u);
}

} // namespace
} // namespace voxlet::app::test
