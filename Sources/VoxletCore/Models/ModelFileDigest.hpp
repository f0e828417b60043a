#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Executor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Models/ContentDigest.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>

#include <filesystem>
#include <optional>
#include <string>

namespace voxlet {

// The MD5 digest of a model file, as the model store compares it with the
// manifest: 32 lower-case hexadecimal digits.
struct VOXLET_CORE_EXPORT ModelFileDigest {
    // Reads the file through `fileManager` 256 KiB at a time; none when it
    // cannot be opened or read.
    static std::optional<std::string> calculateMD5Synchronously(const std::filesystem::path& path,
                                                                FileManagerProviding& fileManager = liveFileManager());
    // The same in a detached task on the digest executor, never on the
    // caller's executor. The manager must outlive the task.
    static concurrency::Task<std::optional<std::string>> calculateMD5(
        std::filesystem::path path, FileManagerProviding& fileManager = liveFileManager());

    // The digest of `kind` in the store's text form (ContentDigest), read the
    // same way; none when the file cannot be read.
    static std::optional<std::string> calculateSynchronously(const std::filesystem::path& path, DigestKind kind,
                                                             FileManagerProviding& fileManager = liveFileManager());
    static concurrency::Task<std::optional<std::string>> calculate(
        std::filesystem::path path, DigestKind kind, FileManagerProviding& fileManager = liveFileManager());

    // Where bulk digest work runs: a small pool of its own whose threads
    // (and the read-ahead's, on an I/O pool of its own) run under the idle
    // policy (concurrency::ThreadPriority), so that checking every model
    // file leaves the cores to the program's other threads, the main thread
    // first, whenever they want them, and takes all that is left otherwise.
    static concurrency::Executor& executor();
    // What a task on executor() awaits before it ends: the hop to the
    // background pool, whose threads run at the usual priority. Whoever
    // awaited the task is then woken from there, since a wake-up posted
    // from a digest thread could start a worker of a growing pool that would
    // stay under the idle policy for good.
    static concurrency::SwitchTo handBack();

    static constexpr std::size_t chunkSize = 262144;
};

} // namespace voxlet
