#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/Executor.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Models/ContentDigest.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <cstdint>

#include <filesystem>
#include <exception>
#include <optional>
#include <type_traits>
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
    // (and the read-ahead's, on an I/O pool of its own) run under the batch
    // policy (concurrency::ThreadPriority): the program waits for these
    // digests before it is ready, so they take their fair share of a busy
    // machine, yet give way whenever a thread of the program wakes, the
    // main thread first.
    static concurrency::Executor& executor();
    // Runs `work` (a plain function) as a job on executor() and hands its
    // result back from the background pool, whose threads run at the usual
    // priority: no coroutine lives on the digest threads, so every wake-up
    // of a waiter is posted from a thread at the usual priority, since one
    // posted from a digest thread could start a worker of a growing pool
    // that would run under the batch policy for good. A throw of `work`
    // comes out of the co_await. Name the work in a variable before the
    // co_await (g++ 12 destroys a temporary in a co_await expression twice).
    template <class Work>
    static concurrency::Task<std::invoke_result_t<Work&>> onDigestThreads(Work work);

    static constexpr std::size_t chunkSize = 262144;
};

template <class Work>
concurrency::Task<std::invoke_result_t<Work&>> ModelFileDigest::onDigestThreads(Work work) {
    using Result = std::invoke_result_t<Work&>;
    auto body = [&work](concurrency::CheckedThrowingContinuation<Result> continuation) {
        executor().post([work = std::move(work), continuation]() mutable {
            std::exception_ptr failure;
            std::optional<Result> result;
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
            concurrency::backgroundExecutor().post(
                [continuation, failure, result = std::move(result)]() mutable {
                    if (failure) {
                        continuation.resumeThrowing(failure);
                    } else {
                        continuation.resume(std::move(*result));
                    }
                });
        });
    };
    Result result = co_await concurrency::withCheckedThrowingContinuation<Result>(body);
    co_return result;
}

} // namespace voxlet
