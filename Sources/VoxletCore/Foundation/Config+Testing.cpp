// The isolation of test runs: a private settings suite and per-run folders,
// and the removal of what ended runs left behind.
#include "VoxletCore/Foundation/Config.hpp"

#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/detail/ConfigSupport.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"

#include "Concurrency/MainActor.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace voxlet {

using namespace detail;
using concurrency::MainActor;
using concurrency::Task;

namespace {

// Guards testTempDirSlot; the getter and the setter at the end of the file both take it. As a
// function-local static it is built on first use, so no call can come before its construction.
std::mutex& testTempDirMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<fs::path>& testTempDirSlot() {
    static std::optional<fs::path> slot;
    return slot;
}

} // namespace

void Config::resetSharedInstanceForTesting(bool isMockMode) {
    setShared(make(standardStore(), std::nullopt, isMockMode, /*isRunningTests=*/true));
}

void Config::cleanupOrphanedDirectories() {
    FileManagerProviding& fileManager = FileSystemActor::shared().fileManager();
    std::vector<fs::path> roots{fileManager.temporaryDirectory()};
    if (auto testTemp = nonEmpty(ProcessInfo::environmentValue(testTempDirKey))) {
        // The paths are compared as written, so one folder under two spellings is scanned twice.
        if (fs::path(*testTemp) != roots.front()) roots.emplace_back(*testTemp);
    }
    const int myPid = ProcessInfo::processIdentifier();
    for (const auto& root : roots) {
        std::vector<fs::path> entries;
        try {
            entries = fileManager.contentsOfDirectory(root);
        } catch (...) {
            // A folder that cannot be listed is skipped, so the other one still gets its scan.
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
    // The parts are views into `name`, which must outlive them. "VoxletTests_PID_4242_AB" gives
    // four parts, with "4242" at index 2.
    std::string_view rest(name);
    for (;;) {
        const auto underscore = rest.find('_');
        parts.push_back(rest.substr(0, underscore));
        if (underscore == std::string_view::npos) break;
        rest.remove_prefix(underscore + 1);
    }
    if (parts.size() < 3) return;
    std::string_view digits = parts[2];
    // from_chars accepts no leading plus, so one is dropped here: "+42" reads as 42.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole part must be the number: "42x" stops early, and an empty part or "99999999999",
    // too large for 32 bits, gives an error.
    if (error != std::errc() || end != digits.data() + digits.size()) return;

    // Zero and negative numbers name process groups, not a process.
    if (pid <= 0 || pid == myPid) return;
    // Signal 0 delivers nothing; kill only checks the target. Success means the process exists,
    // and EPERM that it exists but may not be signalled, so only ESRCH lets the removal go on.
    if (::kill(pid, 0) == 0 || errno != ESRCH) return;

    struct stat st {};
    // lstat describes the entry itself, where stat would follow a link and report on its target.
    if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::getuid()) return;
    try {
        fileManager.removeItem(entry);
    } catch (...) {
    }
}

Task<void> Config::useTestDefaults(bool isMockMode) {
    MainActor::assertIsolated("Config.useTestDefaults");
    if (!isMockMode) cleanupOrphanedDirectories();

    const std::string uuid = UUID::random().uuidString();
    const std::string suiteName = "VoxletTests_Isolation_" + uuid;
    auto suite = SettingsStore::suite(suiteName);
    // Without a suite nothing is redirected, and the shared object stays the one it was.
    if (!suite) co_return;

    auto config = make(suite, suiteName, isMockMode, /*isRunningTests=*/true);
    if (isMockMode) config->environmentProvider.clear();
    setShared(config);

    const auto testTemp = getTestDirectory(testTempDirKey);
    // The process id in the folder's name is what lets cleanupSingleURL in a later run tell that
    // this one has ended.
    const fs::path temporary =
        (testTemp ? *testTemp : fileOperationsTemporaryDirectory()) / (testPidFolderName() + "_" + uuid);
    config->temporaryDirectoryOverride = temporary;
    setCurrentTestTempDir(temporary);
    // A support folder named by the variable is used as it stands, with no per-run part. Otherwise
    // it lies inside the temporary folder and goes when that is removed.
    config->appSupportDirOverride = getTestDirectory(testSupportDirKey).value_or(temporary / "AppSupport");

    // Mock mode gets the paths only: no folder is made here and the logger is not redirected.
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
    // The name check keeps an ordinary temporary folder, such as one set by an override, from
    // being deleted.
    if (temporary.filename().string().rfind(testFolderPrefix, 0) != 0) co_return;
    auto removal = removeItemQuietly(temporary);
    co_await removal;
    // This scan skips entries carrying the own process id, so the run's own folder had to be
    // removed separately above.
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
