#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Foundation/IsolatedFileMutation.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// The one place through which the core moves, copies, replaces and removes
// files that other work may be using at the same time. Its operations run one
// at a time on its own serial executor, so a look-then-act sequence cannot
// interleave with another. A move or copy onto an existing item replaces it
// atomically, keeping a backup that is restored on failure, and a failed move
// or copy is tried three times in all, waiting 0.1 s and 0.2 s on the
// injected clock in between.
class VOXLET_CORE_EXPORT FileSystemActor {
public:
    using Decision = std::function<std::optional<IsolatedFileMutation>(FileManagerProviding&)>;

    // The provider and the clock must outlive the actor. Its executor runs on
    // `target` (the shared background pool when none is given).
    FileSystemActor(FileManagerProviding& fileManager, concurrency::Clock& clock,
                    concurrency::Executor* target = nullptr);
    FileSystemActor(const FileSystemActor&) = delete;
    FileSystemActor& operator=(const FileSystemActor&) = delete;

    // The process-wide instance on the platform file manager and a continuous
    // clock; never destroyed.
    static FileSystemActor& shared();

    // Readable from any thread; the provider is safe for concurrent use.
    FileManagerProviding& fileManager() const noexcept { return fileManager_; }
    concurrency::Clock& clock() const noexcept { return clock_; }

    // Callable from any thread, without entering the executor.
    bool fileExists(const std::filesystem::path& url) const;
    std::optional<std::int64_t> getFileSize(const std::filesystem::path& url) const;
    // TEST_TEMP_DIR when set, else the provider's temporary folder.
    std::filesystem::path temporaryDirectory() const;

    // On the executor.
    concurrency::Task<bool> fileExistsIsolated(std::filesystem::path url);
    // Runs `decide` on the executor and carries out what it returns, with
    // nothing else of this actor in between; false when it returned none.
    concurrency::Task<bool> mutate(std::filesystem::path url, Decision decide);
    concurrency::Task<void> moveItem(std::filesystem::path source, std::filesystem::path destination, bool overwrite);
    concurrency::Task<void> copyItem(std::filesystem::path source, std::filesystem::path destination, bool overwrite);
    // A missing item is not an error (a debug line says so).
    concurrency::Task<void> removeItem(std::filesystem::path url);
    // Moves `from` onto `to` (replacing it) when something is at `from`.
    concurrency::Task<void> toggleFile(std::filesystem::path from, std::filesystem::path to);
    // With missing parents; with permissions, the folder itself gets exactly
    // those (an existing one too).
    concurrency::Task<void> createDirectory(std::filesystem::path url,
                                            std::optional<std::uint32_t> posixPermissions = std::nullopt);
    concurrency::Task<std::vector<std::uint8_t>> readFile(std::filesystem::path url);
    // Atomic: a temporary file forced to disk and renamed into place.
    concurrency::Task<void> writeFile(std::vector<std::uint8_t> data, std::filesystem::path url);
    // True at once, leaving the file alone, when something is there already.
    concurrency::Task<bool> createFile(std::filesystem::path url, std::optional<std::vector<std::uint8_t>> contents);
    concurrency::Task<std::vector<std::filesystem::path>> contentsOfDirectory(std::filesystem::path url);
    concurrency::Task<std::optional<std::int64_t>> getSystemFreeSpace(std::string path);
    concurrency::Task<std::optional<std::filesystem::path>> getApplicationSupportDirectory();

private:
    enum class Operation { move, copy };

    // Enters the actor, creates the destination's parent folder and runs the
    // retried attempts.
    concurrency::Task<void> transfer(Operation operation, std::filesystem::path source,
                                     std::filesystem::path destination, bool overwrite);
    concurrency::Task<void> retried(Operation operation, std::filesystem::path source,
                                    std::filesystem::path destination, bool overwrite);
    void performFileReplacement(const std::filesystem::path& destination, bool overwrite,
                                const std::function<void()>& operation);
    void createParentFolder(const std::filesystem::path& destination);

    FileManagerProviding& fileManager_;
    concurrency::Clock& clock_;
    concurrency::SerialExecutor executor_;
};

} // namespace voxlet
