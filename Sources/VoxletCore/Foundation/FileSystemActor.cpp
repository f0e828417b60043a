#include "VoxletCore/Foundation/FileSystemActor.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>

namespace voxlet {

namespace fs = std::filesystem;
using concurrency::CancellationError;
using concurrency::Task;
using concurrency::checkCancellation;
using concurrency::switchTo;

namespace {

constexpr std::chrono::milliseconds retryWaits[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
constexpr int attempts = 3;

} // namespace

FileSystemActor::FileSystemActor(FileManagerProviding& fileManager, concurrency::Clock& clock,
                                 concurrency::Executor* target)
    : fileManager_(fileManager),
      clock_(clock),
      executor_(target != nullptr ? *target : concurrency::backgroundExecutor()) {}

FileSystemActor& FileSystemActor::shared() {
    static auto* clock = new concurrency::ContinuousClock();
    static auto* actor = new FileSystemActor(liveFileManager(), *clock);
    return *actor;
}

bool FileSystemActor::fileExists(const fs::path& url) const {
    return fileManager_.fileExists(url.string());
}

std::optional<std::int64_t> FileSystemActor::getFileSize(const fs::path& url) const {
    try {
        return fileManager_.attributesOfItem(url.string()).size;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path FileSystemActor::temporaryDirectory() const {
    if (const char* value = std::getenv("TEST_TEMP_DIR"); value != nullptr && *value != '\0') return fs::path(value);
    return fileManager_.temporaryDirectory();
}

Task<bool> FileSystemActor::fileExistsIsolated(fs::path url) {
    co_await switchTo(executor_);
    co_return fileExists(url);
}

void FileSystemActor::createParentFolder(const fs::path& destination) {
    fileManager_.createDirectory(destination.parent_path(), true);
}

void FileSystemActor::performFileReplacement(const fs::path& destination, bool overwrite,
                                             const std::function<void()>& operation) {
    std::optional<fs::path> backup;
    if (overwrite && fileManager_.fileExists(destination.string())) {
        backup = destination.parent_path() / (".voxlet-replace-" + UUID::random().uuidString());
        fileManager_.moveItem(destination, *backup);
    }
    try {
        operation();
    } catch (...) {
        if (backup) {
            try {
                if (fileManager_.fileExists(destination.string())) fileManager_.removeItem(destination);
                fileManager_.moveItem(*backup, destination);
            } catch (...) {
                vlog(VLogLevel::error, "{}", "FileSystemActor: Failed to restore previous destination at " +
                                      destination.string() + ": " + errorDescription(std::current_exception()));
            }
        }
        throw;
    }
    if (backup) {
        try {
            fileManager_.removeItem(*backup);
        } catch (...) {
            // The new item is in place; a stale backup is only clutter.
        }
    }
}

Task<void> FileSystemActor::retried(Operation operation, fs::path source, fs::path destination, bool overwrite) {
    std::exception_ptr lastError;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        checkCancellation();
        try {
            performFileReplacement(destination, overwrite, [&] {
                if (operation == Operation::move) {
                    fileManager_.moveItem(source, destination);
                } else {
                    fileManager_.copyItem(source, destination);
                }
            });
            co_return;
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            lastError = std::current_exception();
        }
        if (attempt + 1 < attempts) co_await clock_.sleep(retryWaits[attempt]);
    }
    vlog(VLogLevel::error, "{}", std::string(operation == Operation::move ? "FileSystemActor: Failed to move "
                                                                   : "FileSystemActor: Failed to copy ") +
                          source.filename().string() + " to " + destination.string() + ": " + errorDescription(lastError));
    std::rethrow_exception(lastError);
}

Task<bool> FileSystemActor::mutate(fs::path url, Decision decide) {
    co_await switchTo(executor_);
    const std::optional<IsolatedFileMutation> decision = decide(fileManager_);
    if (!decision) co_return false;
    if (std::holds_alternative<IsolatedFileMutation::Remove>(decision->kind)) {
        fileManager_.removeItem(url);
        co_return true;
    }
    const auto& move = std::get<IsolatedFileMutation::Move>(decision->kind);
    checkCancellation();
    createParentFolder(move.destination);
    auto attemptsTask = retried(Operation::move, url, move.destination, move.overwrite);
    co_await attemptsTask;
    co_return true;
}

Task<void> FileSystemActor::transfer(Operation operation, fs::path source, fs::path destination, bool overwrite) {
    co_await switchTo(executor_);
    checkCancellation();
    createParentFolder(destination);
    auto attemptsTask = retried(operation, source, destination, overwrite);
    co_await attemptsTask;
}

Task<void> FileSystemActor::moveItem(fs::path source, fs::path destination, bool overwrite) {
    return transfer(Operation::move, std::move(source), std::move(destination), overwrite);
}

Task<void> FileSystemActor::copyItem(fs::path source, fs::path destination, bool overwrite) {
    return transfer(Operation::copy, std::move(source), std::move(destination), overwrite);
}

Task<void> FileSystemActor::removeItem(fs::path url) {
    co_await switchTo(executor_);
    if (fileManager_.fileExists(url.string())) {
        fileManager_.removeItem(url);
    } else {
        vlog(VLogLevel::debug, "FileSystemActor: removeItem called for non-existent file: {}",
                              url.string());
    }
}

Task<void> FileSystemActor::toggleFile(fs::path from, fs::path to) {
    co_await switchTo(executor_);
    if (!fileManager_.fileExists(from.string())) co_return;
    auto move = moveItem(from, to, true);
    co_await move;
}

Task<void> FileSystemActor::createDirectory(fs::path url, std::optional<std::uint32_t> posixPermissions) {
    co_await switchTo(executor_);
    fileManager_.createDirectory(url, true, posixPermissions);
}

Task<std::vector<std::uint8_t>> FileSystemActor::readFile(fs::path url) {
    co_await switchTo(executor_);
    co_return fileManager_.contentsOfFile(url);
}

Task<void> FileSystemActor::writeFile(std::vector<std::uint8_t> data, fs::path url) {
    co_await switchTo(executor_);
    fileManager_.writeAtomically(url, data);
}

Task<bool> FileSystemActor::createFile(fs::path url, std::optional<std::vector<std::uint8_t>> contents) {
    co_await switchTo(executor_);
    if (fileManager_.fileExists(url.string())) co_return true;
    co_return fileManager_.createFile(url.string(), contents);
}

Task<std::vector<fs::path>> FileSystemActor::contentsOfDirectory(fs::path url) {
    co_await switchTo(executor_);
    co_return fileManager_.contentsOfDirectory(url);
}

Task<std::optional<std::int64_t>> FileSystemActor::getSystemFreeSpace(std::string path) {
    co_await switchTo(executor_);
    try {
        co_return fileManager_.attributesOfFileSystem(path).systemFreeSize;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

Task<std::optional<fs::path>> FileSystemActor::getApplicationSupportDirectory() {
    co_await switchTo(executor_);
    const auto urls =
        fileManager_.urls(SearchPathDirectory::applicationSupportDirectory, SearchPathDomainMask::userDomainMask);
    if (urls.empty()) co_return std::nullopt;
    co_return urls.front();
}

} // namespace voxlet
