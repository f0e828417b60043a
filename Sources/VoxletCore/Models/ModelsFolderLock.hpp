#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

namespace voxlet {

// An advisory lock on a models folder (flock on a file inside it), so that
// two processes (two program starts, or the program and voxlet-models)
// never download into one folder at once: the second waits until the first
// is done and then finds the files in place. The lock is let go when the
// object goes, or when the process ends however it ends.
class VOXLET_CORE_EXPORT ModelsFolderLock {
public:
    // The lock file inside the folder.
    static constexpr std::string_view fileName = ".voxlet-models.lock";
    // How often a waiter looks again, in real time: the holder is another
    // process, which no test clock drives.
    static constexpr std::chrono::milliseconds pollInterval{100};

    // Takes the folder's lock, waiting while another holder has it (the log
    // says so once). Throws CancellationError when the calling task is
    // cancelled while it waits. When the lock file cannot be opened or
    // locked (a read-only folder), logs why and returns a lock that holds
    // nothing: what then needs the folder fails on its own terms. A link at
    // the lock file's path is removed, never followed.
    static concurrency::Task<ModelsFolderLock> acquire(FileManagerProviding& fileManager,
                                                       std::filesystem::path folder);

    ModelsFolderLock() = default;
    ModelsFolderLock(ModelsFolderLock&&) noexcept = default;
    ModelsFolderLock& operator=(ModelsFolderLock&&) noexcept = default;
    ModelsFolderLock(const ModelsFolderLock&) = delete;
    ModelsFolderLock& operator=(const ModelsFolderLock&) = delete;
    ~ModelsFolderLock() = default;

    bool isHeld() const noexcept { return handle_ != nullptr; }
    void release() noexcept { handle_.reset(); }

private:
    explicit ModelsFolderLock(std::unique_ptr<FileHandle> handle) : handle_(std::move(handle)) {}

    std::unique_ptr<FileHandle> handle_;
};

} // namespace voxlet
