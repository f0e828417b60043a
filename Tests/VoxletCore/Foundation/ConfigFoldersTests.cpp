/*
 * Checks how Config picks its support, models and temporary folders, and how an isolated test run
 * is set up and taken down again. Most tests build a throwaway Config over a fresh settings file,
 * steer it through overrides, its environment map or process variables, and then look at the file
 * system. Folder creation that Config defers runs through a manually driven main actor, so a test
 * decides when that work happens. Some tests start a probe program instead and read its answers
 * from its output. The isolation tests replace the process-wide Config, which has to be fetched
 * again after each such switch.
 */
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Platform/StandardDirectories.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include "Support/TestProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using voxlet::Config;
using voxlet::SettingsStore;
using voxlet::concurrency::MainActor;

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the environment of this process.
extern char** environ;

namespace {

// Sets (or, with no value, unsets) a variable for the life of the object.
class ScopedVariable {
public:
    // The old value is copied before the environment changes, because the pointer getenv returns
    // may no longer be valid afterwards. An empty string and no value differ here: the first
    // leaves the variable set to "", the second removes it.
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Guards on the same variable may be nested: they end in reverse order, so each puts back what
    // the one outside it had set. An inner "/from/env" over an outer "" goes back to "", not to
    // unset.
    ~ScopedVariable() {
        if (previous_) ::setenv(name_, previous_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard. String literals do.
    const char* name_;
    // Stays empty if the variable was not set before, which is how the destructor knows to remove
    // it rather than set it to "".
    std::optional<std::string> previous_;
};

// Opens a new settings file for each call, so values stored by one test do not reach the next. The
// object has no suite name, and it is told that it runs under tests whatever the process arguments
// say.
std::shared_ptr<Config> freshConfig(bool isMockMode = true) {
    auto store = SettingsStore::open(voxlet::test::freshFolder() / "settings.json");
    return Config::make(store, std::nullopt, isMockMode, /*isRunningTests=*/true);
}

std::string pidText() { return std::to_string(::getpid()); }

// The identifier of a process that has ended and been reaped.
pid_t deadProcessId() {
    pid_t child = 0;
    const char* argv[] = {"/bin/true", nullptr};
    // posix_spawn reports failure through its return value, so anything but 0 means there is no
    // child to wait for, and -1 stands in for its identifier.
    if (::posix_spawn(&child, "/bin/true", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    // Until it is waited for, an ended child remains as a zombie and its identifier still counts
    // as in use. Only reaping makes it the identifier of a process that no longer exists.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Waits until the file operations have finished what was handed to them and
// the tasks that waited for them have ended on the main actor: a probe queued
// behind them on the serial file executor comes back after their first hop
// back, and what those hops make ready runs before the main actor is idle.
void settleFileOperations(voxlet::concurrency::ManualExecutor& main) {
    // The answer about "/" does not matter; only its position in the queue and its completion do.
    auto probe = voxlet::concurrency::spawn(MainActor::executor(), [] {
        return voxlet::FileSystemActor::shared().fileExistsIsolated("/");
    });
    // A failed ASSERT leaves this helper but not the test that called it, which is also why the
    // helper has to return void.
    ASSERT_TRUE(main.runUntil([&] { return probe.isDone(); }));
    main.runUntilIdle();
}

// Replaces any file already there, since opening the stream truncates it. The temporary stream
// closes at the end of the statement, so the text is complete before the caller goes on to read
// it.
void writePlist(const fs::path& file, const std::string& body) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<plist version=\"1.0\">\n"
                        << body << "\n</plist>\n";
}

} // namespace

// With process 4321 the temporary folder is VoxletTests_PID_4321 and the support folder is
// VoxletTestAssets inside it. The first exists as soon as the getter returns, while the second
// appears only once the main actor has been driven.
TEST(ConfigFolders, underTestsWithoutRedirectionTheFoldersLieInThePerProcessTestFolder) {
    auto main = MainActor::installManual();
    auto config = freshConfig(/*isMockMode=*/false);
    const fs::path expectedTemp = voxlet::StandardDirectories::temporaryDirectory() / ("VoxletTests_PID_" + pidText());
    // The folder is named after the process, so an earlier test in the same process may have left
    // it behind. Without the removal the existence check below would prove nothing.
    fs::remove_all(expectedTemp);
    EXPECT_EQ(config->temporaryDirectory(), expectedTemp);
    EXPECT_TRUE(fs::is_directory(expectedTemp));
    EXPECT_EQ(config->appSupportDir(), expectedTemp / "VoxletTestAssets");
    // The support folder is made soon after, through the file operations.
    EXPECT_TRUE(main->runUntil([&] { return fs::is_directory(expectedTemp / "VoxletTestAssets"); }));
    settleFileOperations(*main);
    // Without a models folder of its own, the object falls back to the support folder.
    EXPECT_EQ(config->modelsDir(), config->appSupportDir());
    // The temporary folder of the file operations lies in the test's own root.
    EXPECT_EQ(expectedTemp.parent_path(), fs::path(voxlet::test::env("XDG_RUNTIME_DIR")) / "voxlet");
}

TEST(ConfigFolders, inMockModeTheSupportFolderIsNamedButNotMade) {
    auto main = MainActor::installManual();
    auto config = freshConfig(/*isMockMode=*/true);
    const fs::path support = config->appSupportDir();
    // The first call only supplies the path. Removing whatever lies there makes the final check
    // speak for the second call alone.
    fs::remove_all(support);
    EXPECT_EQ(config->appSupportDir(), support);
    main->runUntilIdle();
    EXPECT_FALSE(fs::exists(support));
}

// Covers the folder creation that construction queues on the main actor, in both modes, and then
// the case where the object is released before the queue runs.
TEST(ConfigFolders, constructionMakesTheModelsFolderSoonAfterwardsOutsideMockMode) {
    auto main = MainActor::installManual();
    const fs::path root = voxlet::test::freshFolder();
    for (const bool mock : {false, true}) {
        const fs::path models = root / (mock ? "mock-models" : "models");
        // The variable has to be in place before the object is made, and the guard keeps it there
        // until the end of this pass, while the queued work runs.
        ScopedVariable variable("TEST_MODELS_DIR", models.string());
        auto config = freshConfig(mock);
        // Nothing on the manual executor runs until the test drives it, so a folder found here
        // would have been made by the constructor itself.
        EXPECT_FALSE(fs::exists(models)) << "made before the main actor ran";
        if (mock) {
            main->runUntilIdle();
            EXPECT_FALSE(fs::exists(models));
        } else {
            // Waits for the folder itself rather than for an idle main actor, because the creation
            // passes through the file executor and the main actor can be idle while that is still
            // working.
            EXPECT_TRUE(main->runUntil([&] { return fs::is_directory(models); }));
            settleFileOperations(*main);
        }
    }
    // An object that is gone by the time the task runs makes nothing.
    const fs::path models = root / "dropped";
    ScopedVariable variable("TEST_MODELS_DIR", models.string());
    // Drops the last reference before the queue is drained. Queued work that held a strong
    // reference would keep the object alive and still make the folder.
    freshConfig(false).reset();
    main->runUntilIdle();
    EXPECT_FALSE(fs::exists(models));
}

// The order shown is override first, then the object's environment map. The map is changed between
// calls on the same object, so an answer remembered from an earlier call would fail here.
TEST(ConfigFolders, overridesAndTheEnvironmentMapComeFirst) {
    auto config = freshConfig();
    const fs::path root = voxlet::test::freshFolder();
    config->environmentProvider["TEST_SUPPORT_DIR"] = (root / "support").string();
    config->environmentProvider["TEST_MODELS_DIR"] = "";
    config->environmentProvider["TEST_TEMP_DIR"] = (root / "temp").string();
    EXPECT_EQ(config->appSupportDir(), root / "support");
    EXPECT_EQ(config->modelsDir(), root / "support"); // an empty variable counts as unset
    // Support and models variables are used as they stand, but the temporary one is only a base:
    // the per-process folder name is added below it, so processes sharing the base do not share
    // the folder.
    EXPECT_EQ(config->temporaryDirectory(), root / "temp" / ("VoxletTests_PID_" + pidText()));

    config->environmentProvider["TEST_MODELS_DIR"] = (root / "models").string();
    EXPECT_EQ(config->modelsDir(), root / "models");

    config->setAppSupportDir(root / "override");
    config->setTemporaryDirectory(root / "tmp-override");
    EXPECT_EQ(config->appSupportDir(), root / "override");
    EXPECT_EQ(config->temporaryDirectory(), root / "tmp-override");
    // An override is returned exactly as given, without the process suffix and without being
    // created, unlike a temporary folder derived from a variable.
    EXPECT_FALSE(fs::exists(root / "tmp-override"));
}

TEST(ConfigFolders, processVariablesAreReadAtEveryCall) {
    auto config = freshConfig();
    // Empties the object's own map, so that the lookups below have to reach the variables of the
    // process.
    config->environmentProvider.clear();
    const fs::path root = voxlet::test::freshFolder();
    {
        // TEST_ASSETS_DIR names a parent, to which VoxletTestAssets is added. TEST_SUPPORT_DIR
        // names the folder itself and wins while both are set, as the second check shows.
        ScopedVariable assets("TEST_ASSETS_DIR", (root / "assets").string());
        EXPECT_EQ(config->appSupportDir(), root / "assets" / "VoxletTestAssets");
        ScopedVariable support("TEST_SUPPORT_DIR", (root / "support").string());
        EXPECT_EQ(config->appSupportDir(), root / "support");
    }
    ScopedVariable temp("TEST_TEMP_DIR", (root / "base").string());
    EXPECT_EQ(config->temporaryDirectory(), root / "base" / ("VoxletTests_PID_" + pidText()));
    // Asking for the folder is what creates it, missing parents included: nothing else in this
    // test makes "base".
    EXPECT_TRUE(fs::is_directory(root / "base" / ("VoxletTests_PID_" + pidText())));
}

// The table tries the pure joining rule with explicit roots. The end of the test goes through the
// environment, where PROJECT_ROOT supplies the root.
TEST(ConfigFolders, testPathsResolveAgainstTheProjectRoot) {
    struct Case {
        const char* path;
        // No root and an empty root are separate inputs with the same result: a relative path
        // stays relative.
        std::optional<std::string_view> root;
        fs::path expected;
    };
    // "fixtures/models" under "/project" becomes "/project/fixtures/models", while "/abs/models"
    // ignores the root because it is already absolute.
    const std::vector<Case> cases{
        {"/abs/models", std::string_view("/project"), "/abs/models"},
        {"fixtures/models", std::string_view("/project"), "/project/fixtures/models"},
        {"fixtures/models", std::nullopt, "fixtures/models"},
        {"fixtures/models", std::string_view(""), "fixtures/models"},
    };
    for (const auto& c : cases) EXPECT_EQ(Config::resolveTestPath(c.path, c.root), c.expected) << c.path;

    const fs::path project = voxlet::test::freshFolder();
    ScopedVariable root("PROJECT_ROOT", project.string());
    ScopedVariable models("TEST_MODELS_DIR", "Tests/models");
    // The relative value "Tests/models" is joined to the project folder, so the result does not
    // depend on the working directory.
    EXPECT_EQ(Config::getTestDirectory("TEST_MODELS_DIR"), project / "Tests/models");
}

// The process environment is asked first, and .build/test_env.plist under the project root answers
// where that has nothing to offer. An entry has to be a non-empty string to count.
TEST(ConfigFolders, theTestEnvironmentFileFillsInWhatTheEnvironmentLacks) {
    const fs::path project = voxlet::test::freshFolder();
    // The entries stand for the different outcomes: a usable path, an empty string that counts as
    // missing, a port read by another function, and a value that is not a string.
    writePlist(project / ".build" / "test_env.plist", R"(<dict>
        <key>TEST_MODELS_DIR</key><string>/from/plist/models</string>
        <key>TEST_TEMP_DIR</key><string></string>
        <key>LOCAL_S3_PORT</key><string>9090</string>
        <key>TEST_ASSETS_DIR</key><integer>7</integer>
    </dict>)");
    ScopedVariable root("PROJECT_ROOT", project.string());
    // Set but empty, so this also shows that an empty process variable does not hide the entry in
    // the file.
    ScopedVariable modelsEmpty("TEST_MODELS_DIR", "");
    ScopedVariable tempUnset("TEST_TEMP_DIR", std::nullopt);
    ScopedVariable portUnset("LOCAL_S3_PORT", std::nullopt);

    EXPECT_EQ(Config::getTestEnvironmentString("TEST_MODELS_DIR"), "/from/plist/models");
    EXPECT_EQ(Config::getTestEnvironmentString("TEST_TEMP_DIR"), std::nullopt);
    // The integer 7 is not turned into "7"; an entry of another type is treated like a missing
    // one.
    EXPECT_EQ(Config::getTestEnvironmentString("TEST_ASSETS_DIR"), std::nullopt);
    EXPECT_EQ(Config::getTestEnvironmentString("MISSING"), std::nullopt);
    // The map, the second argument and the process variable are all without a port, so the file's
    // 9090 is used ahead of the built-in 8087.
    EXPECT_EQ(Config::localProxyPort({}, std::nullopt), "9090");
    {
        // The same key is still in the file with another path, so this shows that a non-empty
        // process variable wins.
        ScopedVariable models("TEST_MODELS_DIR", "/from/env");
        EXPECT_EQ(Config::getTestEnvironmentString("TEST_MODELS_DIR"), "/from/env");
    }
    // The file is read afresh at every call.
    writePlist(project / ".build" / "test_env.plist", "<array><string>x</string></array>");
    // Well-formed, but the top level is an array and so has no keys to look up.
    EXPECT_EQ(Config::getTestEnvironmentString("TEST_MODELS_DIR"), std::nullopt);
    std::ofstream(project / ".build" / "test_env.plist") << "not xml <<<";
    // A file that cannot be parsed gives no value, just as a missing key does, and the call does
    // not throw.
    EXPECT_EQ(Config::getTestEnvironmentString("TEST_MODELS_DIR"), std::nullopt);
}

// Both the map entry and the process variable win over the second argument, and 8087 is used when
// no source has a value. Empty strings are passed over at each step.
TEST(ConfigFolders, localProxyPortTakesTheFirstNonEmptySource) {
    // Keeps the lookup from being pointed at a project's test_env.plist, whose port would
    // otherwise take the place of 8087.
    ScopedVariable root("PROJECT_ROOT", std::nullopt);
    {
        ScopedVariable port("LOCAL_S3_PORT", std::nullopt);
        EXPECT_EQ(Config::localProxyPort({}, std::nullopt), "8087");
        EXPECT_EQ(Config::localProxyPort({{"LOCAL_S3_PORT", ""}}, std::string("")), "8087");
        EXPECT_EQ(Config::localProxyPort({{"LOCAL_S3_PORT", ""}}, std::string("7000")), "7000");
        EXPECT_EQ(Config::localProxyPort({{"LOCAL_S3_PORT", "6000"}}, std::string("7000")), "6000");
    }
    ScopedVariable port("LOCAL_S3_PORT", "5000");
    EXPECT_EQ(Config::localProxyPort({{"LOCAL_S3_PORT", ""}}, std::string("7000")), "5000");
}

// The scan covers two places, the standard temporary folder and the one TEST_TEMP_DIR names, so a
// removable entry is planted in each. The names around them mark the limits of what counts as a
// test folder.
TEST(ConfigFolders, theOrphanScanRemovesOnlyFoldersOfEndedProcesses) {
    const fs::path temp = voxlet::StandardDirectories::temporaryDirectory();
    const fs::path testTemp = voxlet::test::freshFolder("test-temp-root");
    const pid_t dead = deadProcessId();
    ASSERT_GT(dead, 0);
    const std::string deadName = "VoxletTests_PID_" + std::to_string(dead);
    // The parent is running and is not this process, so its folder stands for a test run going on
    // elsewhere at the same time.
    const std::string living = std::to_string(::getppid());

    // The flag says whether the entry must survive. A match is the prefix and a number, optionally
    // followed by "_" and more text; "+" before the number is accepted, so that entry goes as
    // well. 0 and -1 do not identify a single process, and 99999999999 does not fit a 32-bit
    // identifier, so all three are kept.
    const std::vector<std::pair<fs::path, bool>> entries{
        {temp / deadName, false},
        {temp / (deadName + "_0A1B2C3D-0000-4000-8000-000000000000"), false},
        {testTemp / deadName, false},
        {temp / ("VoxletTests_PID_+" + std::to_string(dead)), false},
        {temp / ("VoxletTests_PID_" + pidText()), true},
        {temp / ("VoxletTests_PID_" + pidText() + "_ABC"), true},
        {temp / ("VoxletTests_PID_" + living), true},
        {temp / "VoxletTests_PID_notanumber", true},
        {temp / "VoxletTests_PID_", true},
        {temp / "VoxletTests_PID_0", true},
        {temp / "VoxletTests_PID_-1", true},
        {temp / "VoxletTests_PID_99999999999", true},
        {temp / ("VoxletTests_Isolation_" + std::to_string(dead)), true},
        {temp / ("Other_PID_" + std::to_string(dead)), true},
    };
    // The inner folder makes each entry non-empty, so a removal that is not recursive would fail.
    for (const auto& [path, kept] : entries) fs::create_directories(path / "inside");

    // A link under a dead process's name is left alone, and so is its target.
    const fs::path target = voxlet::test::freshFolder("link-target");
    // The name alone would qualify for removal: a dead process and a "_" suffix. That it is a link
    // is what must save it.
    const fs::path link = temp / ("VoxletTests_PID_" + std::to_string(dead) + "_link");
    fs::create_directory_symlink(target, link);

    ScopedVariable testTempVariable("TEST_TEMP_DIR", testTemp.string());
    Config::cleanupOrphanedDirectories();

    for (const auto& [path, kept] : entries) EXPECT_EQ(fs::exists(path), kept) << path;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(target));
    // The survivors lie in the temporary folder that other tests use too, so they are cleared by
    // hand. Entries the scan already took are no error for remove_all.
    for (const auto& [path, kept] : entries) fs::remove_all(path);
    fs::remove(link);
}

TEST(ConfigFolders, theOrphanScanLeavesOtherUsersEntries) {
    // Giving a folder to another owner takes root rights, so the test is skipped without them.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
    const pid_t dead = deadProcessId();
    const fs::path foreign = voxlet::StandardDirectories::temporaryDirectory() / ("VoxletTests_PID_" + std::to_string(dead));
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // Calls the step for a single entry directly, with this process's identifier as the current
    // one. Name and dead process would both allow removal, so only the different owner can keep
    // the folder.
    Config::cleanupSingleURL(foreign, voxlet::FileSystemActor::shared().fileManager(), ::getpid());
    EXPECT_TRUE(fs::exists(foreign));
    fs::remove_all(foreign);
}

namespace {

// Runs the probe program with a settings path followed by the given arguments and collects its
// "key=value" lines. A bad exit status is recorded as a failure but does not stop the test; a key
// missing from the output then makes the caller's at() throw.
std::map<std::string, std::string> probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{(voxlet::test::buildDir() / "bin" / "voxlet-settings-probe").string(),
                                  (voxlet::test::freshFolder() / "settings.json").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    voxlet::test::TestProcess::Options options;
    // Anything but exactly "true" leaves the variable without effect.
    options.environment = {"IS_RUNNING_TESTS=yes"};
    const auto result = voxlet::test::runProcess(argv, std::chrono::seconds(30), options);
    EXPECT_EQ(result.status, voxlet::test::ExitStatus::exited(0)) << result.errorOutput;
    std::map<std::string, std::string> values;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first "=", so a value may contain more of them: "appSupportDir=/a=b" gives
        // "/a=b". Lines without one are skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

} // namespace

// With neither a launch argument nor an effective variable, the support folder lies under
// XDG_DATA_HOME and the temporary folder is the standard one, without a per-process folder below
// it.
TEST(ConfigFolders, outsideTestsTheFoldersAreTheUsersOwn) {
    const auto values = probe({});
    EXPECT_EQ(values.at("isRunningTests"), "false");
    const fs::path support = fs::path(voxlet::test::env("XDG_DATA_HOME")) / "Voxlet";
    EXPECT_EQ(values.at("appSupportDir"), support.string());
    EXPECT_EQ(values.at("modelsDir"), support.string());
    EXPECT_EQ(values.at("temporaryDirectory"), voxlet::StandardDirectories::temporaryDirectory().string());
    EXPECT_EQ(values.at("selectedWhisperModel"), "large-v3-turbo");
}

// Both arguments turn on the test run, but only -UITest also marks a UI test. The smaller speech
// model in the first case shows that settings follow the switch as well.
TEST(ConfigFolders, theTestLaunchArgumentsMakeAnyProcessATestRun) {
    const auto uiTest = probe({"-UITest"});
    EXPECT_EQ(uiTest.at("isRunningTests"), "true");
    EXPECT_EQ(uiTest.at("isUITest"), "true");
    EXPECT_EQ(uiTest.at("selectedWhisperModel"), "tiny");
    // rfind from position 0 is a starts-with test: it returns 0 only if the name begins with the
    // prefix. The rest is the identifier of the probe process, which is not known here.
    EXPECT_EQ(fs::path(uiTest.at("temporaryDirectory")).filename().string().rfind("VoxletTests_PID_", 0), 0u);

    const auto testMode = probe({"-com.voxlet.testMode"});
    EXPECT_EQ(testMode.at("isRunningTests"), "true");
    EXPECT_EQ(testMode.at("isUITest"), "false");

    // The argument is compared as a whole, so one that merely begins with -UITest has no effect.
    EXPECT_EQ(probe({"-UITest=1"}).at("isRunningTests"), "false");
}

namespace {

// Runs a task to its end on the main actor. The test has to drive the executor itself while it
// waits; blocking on the handle first would leave nobody to run the queue.
template <typename TaskType>
void runOnMainActor(voxlet::concurrency::ManualExecutor& main, TaskType task) {
    auto handle = voxlet::concurrency::spawn(MainActor::executor(), std::move(task));
    ASSERT_TRUE(main.runUntil([&] { return handle.isDone(); }));
    handle.get();
}

} // namespace

TEST(ConfigTestIsolation, aRunGetsItsOwnSuiteFoldersAndLogger) {
    auto main = MainActor::installManual();
    // The instance in place before the run, as a process entry puts one.
    Config::resetSharedInstanceForTesting(/*isMockMode=*/false);
    // Holding the old object keeps its address from being reused, so the later inequality really
    // means a new instance.
    const auto previous = Config::shared();
    const fs::path temp = voxlet::StandardDirectories::temporaryDirectory();
    const fs::path orphan = temp / ("VoxletTests_PID_" + std::to_string(deadProcessId()) + "_ABCD");
    // Planted so that its disappearance shows that starting a run outside mock mode also scans for
    // orphans.
    fs::create_directories(orphan);

    runOnMainActor(*main, Config::useTestDefaults(/*isMockMode=*/false));

    const auto config = Config::shared();
    ASSERT_NE(config, previous);
    EXPECT_FALSE(fs::exists(orphan));
    ASSERT_TRUE(config->suiteName().has_value());
    const std::string prefix = "VoxletTests_Isolation_";
    ASSERT_EQ(config->suiteName()->rfind(prefix, 0), 0u);
    // What follows the prefix is a UUID in text form, 32 digits and 4 hyphens, so 36 characters.
    // The same text ends the name of the run's folder, which ties settings and files to one run.
    const std::string uuid = config->suiteName()->substr(prefix.size());
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(config->defaults().file(), SettingsStore::directory() / (*config->suiteName() + ".json"));

    const fs::path runTemp = temp / ("VoxletTests_PID_" + pidText() + "_" + uuid);
    EXPECT_EQ(config->temporaryDirectoryOverride, runTemp);
    EXPECT_EQ(Config::currentTestTempDir(), runTemp);
    EXPECT_EQ(config->appSupportDir(), runTemp / "AppSupport");
    EXPECT_EQ(config->modelsDir(), runTemp / "AppSupport");
    EXPECT_TRUE(fs::is_directory(runTemp / "AppSupport"));
    // The shared logger moves along with the run, so its files lie inside the folder that the
    // cleanup removes.
    EXPECT_EQ(voxlet::VLog::shared()->logDirectory(), runTemp / "AppSupport" / "logs");
    EXPECT_EQ(config->playSpeed.get(), 1.05);
    // Forces the settings onto disk. Without a file there, the later check that the cleanup
    // removed it would prove nothing.
    ASSERT_TRUE(config->defaults().synchronize());
    EXPECT_TRUE(fs::exists(config->defaults().file()));

    // The end of the run takes it all away again.
    const fs::path suiteFile = config->defaults().file();
    runOnMainActor(*main, config->cleanupTestDirectories());
    EXPECT_FALSE(fs::exists(runTemp));
    EXPECT_FALSE(fs::exists(suiteFile));
    // The values have to go from the open store as well as from disk; otherwise a later save could
    // bring them back.
    EXPECT_FALSE(config->defaults().contains("playSpeed"));
    settleFileOperations(*main);
}

// Mock mode still assigns override paths, but makes neither folder, leaves the logger in place and
// skips the orphan scan.
TEST(ConfigTestIsolation, mockModeMakesNoFolderAndKeepsTheLogger) {
    auto main = MainActor::installManual();
    const auto logger = voxlet::VLog::shared();
    const fs::path orphan =
        voxlet::StandardDirectories::temporaryDirectory() / ("VoxletTests_PID_" + std::to_string(deadProcessId()));
    fs::create_directories(orphan);

    runOnMainActor(*main, Config::useTestDefaults(/*isMockMode=*/true));

    const auto config = Config::shared();
    EXPECT_TRUE(config->isMockModeEnabled.get());
    EXPECT_TRUE(config->environmentProvider.empty());
    // Asserted rather than expected, because both optionals are dereferenced further down.
    ASSERT_TRUE(config->temporaryDirectoryOverride.has_value());
    ASSERT_TRUE(config->appSupportDirOverride.has_value());
    EXPECT_EQ(Config::currentTestTempDir(), config->temporaryDirectoryOverride);
    EXPECT_FALSE(fs::exists(*config->temporaryDirectoryOverride));
    EXPECT_FALSE(fs::exists(*config->appSupportDirOverride));
    // Compares the objects, not their folders: the logger from before the run is still the shared
    // one.
    EXPECT_EQ(voxlet::VLog::shared(), logger);
    EXPECT_TRUE(fs::exists(orphan)) << "mock mode runs no orphan scan";
    fs::remove_all(orphan);
    runOnMainActor(*main, config->cleanupTestDirectories());
}

// This object is made directly instead of through useTestDefaults, so no run folder belongs to it.
// A temporary folder set by hand must not be mistaken for one and deleted.
TEST(ConfigTestIsolation, cleanupOfAnObjectWithoutATestFolderRemovesOnlyTheSuite) {
    auto main = MainActor::installManual();
    auto suite = SettingsStore::suite("VoxletTests_Isolation_cleanup");
    ASSERT_NE(suite, nullptr);
    auto config = Config::make(suite, std::string("VoxletTests_Isolation_cleanup"), true, /*isRunningTests=*/true);
    const fs::path kept = voxlet::test::freshFolder("plain-temp");
    config->setTemporaryDirectory(kept);
    const fs::path orphan =
        voxlet::StandardDirectories::temporaryDirectory() / ("VoxletTests_PID_" + std::to_string(deadProcessId()));
    fs::create_directories(orphan);
    // The suite's file has to exist on disk before the cleanup, so that its absence afterwards
    // means something.
    ASSERT_TRUE(suite->synchronize());

    runOnMainActor(*main, config->cleanupTestDirectories());
    EXPECT_FALSE(fs::exists(suite->file()));
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(fs::exists(orphan)) << "no orphan scan either";
    fs::remove_all(orphan);
}

// Whether the process runs under tests is the process entry's answer: the
// shared instance is never made behind its back.
TEST(ConfigSharedDeathTest, askedBeforeAnyIsInPlaceItStopsAndSaysSo) {
    // In this style the death test starts the test program again for the child and runs only this
    // test in it, so a shared instance left by other tests is not there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is a regular expression, which is why the brackets and the last dot are
    // escaped.
    EXPECT_DEATH(Config::shared(), "no process-wide Config was put in place; the process entry makes it "
                                   "\\(Config::makeShared\\) before anything asks for it\\.");
}
