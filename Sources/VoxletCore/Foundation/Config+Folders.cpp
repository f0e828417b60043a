// The folders of Config and the isolation of test runs.
#include "VoxletCore/Foundation/Config.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"
#include "VoxletCore/Platform/PropertyList.hpp"
#include "VoxletCore/Platform/StandardDirectories.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

namespace fs = std::filesystem;

namespace voxlet {

namespace {

constexpr std::string_view testSupportDirKey = "TEST_SUPPORT_DIR";
constexpr std::string_view testAssetsDirKey = "TEST_ASSETS_DIR";
constexpr std::string_view testModelsDirKey = "TEST_MODELS_DIR";
constexpr std::string_view testTempDirKey = "TEST_TEMP_DIR";
constexpr std::string_view projectRootKey = "PROJECT_ROOT";
constexpr std::string_view localS3PortKey = "LOCAL_S3_PORT";
constexpr std::string_view testAssetsFolderName = "VoxletTestAssets";
constexpr std::string_view testFolderPrefix = "VoxletTests_";
constexpr std::string_view testPidFolderPrefix = "VoxletTests_PID_";

std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && !value->empty()) return value;
    return std::nullopt;
}

std::optional<std::string> valueIn(const Config::Environment& environment, std::string_view key) {
    auto it = environment.find(std::string(key));
    if (it == environment.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// A folder a test run redirects: the variable in the settings object's
// environment, else the test variable (relative paths below PROJECT_ROOT).
std::optional<fs::path> redirectedFolder(const Config::Environment& environment, std::string_view key) {
    if (auto value = valueIn(environment, key)) return fs::path(*value);
    return Config::getTestDirectory(key);
}

// The process's temporary folder as the file operations see it.
fs::path fileOperationsTemporaryDirectory() { return FileSystemActor::shared().temporaryDirectory(); }

using concurrency::MainActor;
using concurrency::Task;

// Folder work of the serialised file operations whose failure nobody hears
// of (a cancellation still ends the caller).
Task<void> quietly(Task<void> operation) {
    try {
        co_await operation;
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
    }
}

Task<void> createFolderQuietly(fs::path folder) { return quietly(FileSystemActor::shared().createDirectory(std::move(folder))); }

Task<void> removeItemQuietly(fs::path item) { return quietly(FileSystemActor::shared().removeItem(std::move(item))); }

// Makes the folder soon, on the main actor; the caller does not wait.
void startFolderCreation(fs::path folder) {
    concurrency::spawn(MainActor::executor(), [folder = std::move(folder)]() -> Task<void> {
        auto creation = createFolderQuietly(folder);
        co_await creation;
    });
}

std::mutex& testTempDirMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<fs::path>& testTempDirSlot() {
    static std::optional<fs::path> slot;
    return slot;
}

std::string testPidFolderName() { return std::string(testPidFolderPrefix) + std::to_string(ProcessInfo::processIdentifier()); }

} // namespace

fs::path Config::appSupportDir() {
    if (appSupportDirOverride) return *appSupportDirOverride;
    if (auto folder = redirectedFolder(environmentProvider, testSupportDirKey)) return *folder;
    if (!Constants::App::isRunningTests()) return productionAppSupportDir();
    if (auto assets = getTestDirectory(testAssetsDirKey)) return *assets / testAssetsFolderName;
    fs::path folder = temporaryDirectory() / testAssetsFolderName;
    if (!isMockModeEnabled.get()) startFolderCreation(folder);
    return folder;
}

fs::path Config::modelsDir() {
    if (auto folder = redirectedFolder(environmentProvider, testModelsDirKey)) return *folder;
    if (auto info = nonEmpty(MainBundle::infoString("TestModelsDir"))) return fs::path(*info);
    return appSupportDir();
}

fs::path Config::temporaryDirectory() {
    if (temporaryDirectoryOverride) return *temporaryDirectoryOverride;
    const auto redirected = redirectedFolder(environmentProvider, testTempDirKey);
    const fs::path base = redirected ? *redirected : fileOperationsTemporaryDirectory();
    if (!Constants::App::isRunningTests()) return base;
    // Made here and now, on the calling thread.
    fs::path folder = base / testPidFolderName();
    try {
        FileSystemActor::shared().fileManager().createDirectory(folder, true);
    } catch (...) {
    }
    return folder;
}

fs::path Config::productionAppSupportDir() {
    // The temporary folder is looked up (and made) only when there is no data folder.
    const auto data = StandardDirectories::dataHome();
    return (data ? *data : fileOperationsTemporaryDirectory()) / Constants::App::supportFolderName;
}

fs::path Config::resolveTestPath(std::string_view path, std::optional<std::string_view> projectRoot) {
    if ((!path.empty() && path.front() == '/') || !projectRoot || projectRoot->empty()) return fs::path(path);
    return fs::path(*projectRoot) / fs::path(path);
}

std::optional<std::string> Config::getTestEnvironmentString(std::string_view name) {
    if (auto value = nonEmpty(ProcessInfo::environmentValue(name))) return value;
    const auto projectRoot = nonEmpty(ProcessInfo::environmentValue(projectRootKey));
    if (!projectRoot) return std::nullopt;
    const auto entries = PropertyList::readStringDictionary(fs::path(*projectRoot + "/.build/test_env.plist"));
    if (!entries) return std::nullopt;
    auto it = entries->find(std::string(name));
    if (it == entries->end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::optional<fs::path> Config::getTestDirectory(std::string_view key) {
    const auto projectRoot = ProcessInfo::environmentValue(projectRootKey);
    const auto value = getTestEnvironmentString(key);
    if (!value) return std::nullopt;
    return resolveTestPath(*value, projectRoot ? std::optional<std::string_view>(*projectRoot) : std::nullopt);
}

std::string Config::localProxyPort(const Environment& environment, std::optional<std::string> infoPlistPort) {
    if (auto value = valueIn(environment, localS3PortKey)) return *value;
    if (auto value = getTestEnvironmentString(localS3PortKey)) return *value;
    if (auto value = nonEmpty(std::move(infoPlistPort))) return *value;
    return "8087";
}

void Config::cleanupOrphanedDirectories() {
    FileManagerProviding& fileManager = FileSystemActor::shared().fileManager();
    std::vector<fs::path> roots{fileManager.temporaryDirectory()};
    if (auto testTemp = nonEmpty(ProcessInfo::environmentValue(testTempDirKey))) {
        if (fs::path(*testTemp) != roots.front()) roots.emplace_back(*testTemp);
    }
    const int myPid = ProcessInfo::processIdentifier();
    for (const auto& root : roots) {
        std::vector<fs::path> entries;
        try {
            entries = fileManager.contentsOfDirectory(root);
        } catch (...) {
            continue;
        }
        for (const auto& entry : entries) cleanupSingleURL(entry, fileManager, myPid);
    }
}

void Config::cleanupSingleURL(const fs::path& entry, FileManagerProviding& fileManager, int myPid) {
    const std::string name = entry.filename().string();
    if (name.rfind(testPidFolderPrefix, 0) != 0) return;

    // "VoxletTests", "PID", the process id, and what follows it.
    std::vector<std::string_view> parts;
    std::string_view rest(name);
    for (;;) {
        const auto underscore = rest.find('_');
        parts.push_back(rest.substr(0, underscore));
        if (underscore == std::string_view::npos) break;
        rest.remove_prefix(underscore + 1);
    }
    if (parts.size() < 3) return;
    std::string_view digits = parts[2];
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size()) return;

    // Zero and negative numbers name process groups, not a process.
    if (pid <= 0 || pid == myPid) return;
    if (::kill(pid, 0) == 0 || errno != ESRCH) return;

    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::getuid()) return;
    try {
        fileManager.removeItem(entry);
    } catch (...) {
    }
}

void Config::createDirectories() {
    if (isMockModeEnabled.get()) return;
    // The folder is resolved when the task runs, so overrides set right after
    // construction apply. In normal runs the models root is the support
    // folder itself.
    concurrency::spawn(MainActor::executor(), [weak = weak_from_this()]() -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto creation = createFolderQuietly(self->modelsDir());
        co_await creation;
    });
}

Task<void> Config::useTestDefaults(bool isMockMode) {
    MainActor::assertIsolated("Config.useTestDefaults");
    if (!isMockMode) cleanupOrphanedDirectories();

    const std::string uuid = UUID::random().uuidString();
    const std::string suiteName = "VoxletTests_Isolation_" + uuid;
    auto suite = SettingsStore::suite(suiteName);
    if (!suite) co_return;

    auto config = make(suite, suiteName, isMockMode);
    if (isMockMode) config->environmentProvider.clear();
    setShared(config);

    const auto testTemp = getTestDirectory(testTempDirKey);
    const fs::path temporary =
        (testTemp ? *testTemp : fileOperationsTemporaryDirectory()) / (testPidFolderName() + "_" + uuid);
    config->temporaryDirectoryOverride = temporary;
    setCurrentTestTempDir(temporary);
    config->appSupportDirOverride = getTestDirectory(testSupportDirKey).value_or(temporary / "AppSupport");

    if (isMockMode) co_return;
    auto temporaryCreation = createFolderQuietly(temporary);
    co_await temporaryCreation;
    const fs::path support = config->appSupportDir();
    auto supportCreation = createFolderQuietly(support);
    co_await supportCreation;
    VLog::updateDirectory(support / "logs");
}

Task<void> Config::cleanupTestDirectories() {
    MainActor::assertIsolated("Config.cleanupTestDirectories");
    if (suiteName_) SettingsStore::removePersistentDomain(*suiteName_);
    const fs::path temporary = temporaryDirectory();
    if (temporary.filename().string().rfind(testFolderPrefix, 0) != 0) co_return;
    auto removal = removeItemQuietly(temporary);
    co_await removal;
    cleanupOrphanedDirectories();
}

std::optional<fs::path> Config::currentTestTempDir() {
    std::lock_guard lock(testTempDirMutex());
    return testTempDirSlot();
}

void Config::setCurrentTestTempDir(std::optional<fs::path> folder) {
    std::lock_guard lock(testTempDirMutex());
    testTempDirSlot() = std::move(folder);
}

} // namespace voxlet
