// The folders of Config, with the redirections of test runs.
#include "VoxletCore/Foundation/Config.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/detail/ConfigSupport.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"
#include "VoxletCore/Platform/ProcessInfo.hpp"
#include "VoxletCore/Platform/PropertyList.hpp"
#include "VoxletCore/Platform/StandardDirectories.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "Concurrency/TaskHandle.hpp"

namespace fs = std::filesystem;

namespace voxlet {

using namespace detail;
using concurrency::MainActor;
using concurrency::Task;

fs::path detail::fileOperationsTemporaryDirectory() { return FileSystemActor::shared().temporaryDirectory(); }

std::string detail::testPidFolderName() {
    return std::string(testPidFolderPrefix) + std::to_string(ProcessInfo::processIdentifier());
}

namespace {

// Folder work whose failure nobody hears of; a cancellation still ends the caller.
Task<void> quietly(Task<void> operation) {
    try {
        co_await operation;
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (...) {
    }
}

} // namespace

Task<void> detail::createFolderQuietly(fs::path folder) {
    return quietly(FileSystemActor::shared().createDirectory(std::move(folder)));
}

Task<void> detail::removeItemQuietly(fs::path item) { return quietly(FileSystemActor::shared().removeItem(std::move(item))); }

namespace {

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

// Makes the folder soon, on the main actor; the caller does not wait.
void startFolderCreation(fs::path folder) {
    concurrency::spawn(MainActor::executor(), [folder = std::move(folder)]() -> Task<void> {
        auto creation = createFolderQuietly(folder);
        co_await creation;
    });
}

} // namespace

fs::path Config::appSupportDir() {
    if (appSupportDirOverride) return *appSupportDirOverride;
    if (auto folder = redirectedFolder(environmentProvider, testSupportDirKey)) return *folder;
    if (!isRunningTests_) return productionAppSupportDir();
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
    if (!isRunningTests_) return base;
    // Made here and now, on the calling thread.
    fs::path folder = base / testPidFolderName();
    try {
        FileSystemActor::shared().fileManager().createDirectory(folder, true);
    } catch (...) {
    }
    return folder;
}

fs::path Config::cacheDirectory() {
    const auto cache = StandardDirectories::cacheHome();
    return cache ? *cache / Constants::App::supportFolderName : temporaryDirectory();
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

} // namespace voxlet
