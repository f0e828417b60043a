// The process-wide logger: made on first use, replaced when the data
// folder moves, flushed at a normal exit.
#include "VoxletCore/Foundation/VLog.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Platform/DefaultFileManager.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace voxlet {

namespace fs = std::filesystem;

namespace {

fs::path defaultLogDirectory() {
    FileManagerProviding& fileManager = DefaultFileManager::shared();
    const auto urls =
        fileManager.urls(SearchPathDirectory::applicationSupportDirectory, SearchPathDomainMask::userDomainMask);
    const fs::path base = urls.empty() ? fileManager.temporaryDirectory() : urls.front();
    return base / Constants::App::supportFolderName / "logs";
}

struct SharedLogger {
    std::mutex instanceLock;
    std::shared_ptr<VLog> instance;
    // Advanced at every replacement; a thread's cached copy of an older
    // generation is refreshed at its next call.
    std::atomic<std::uint64_t> generation{0};
};

// Never destroyed, so threads still logging at exit find it intact.
SharedLogger& sharedLogger() {
    static auto* holder = new SharedLogger();
    return *holder;
}

// Each thread keeps its own reference to the shared logger, so the common
// call reads one atomic counter instead of taking a lock and touching a
// reference count that every thread shares.
struct CachedLogger {
    std::shared_ptr<VLog> logger;
    std::uint64_t generation = 0;
};
thread_local CachedLogger cachedLogger;

// At a normal exit, the shared logger writes what is still queued.
void flushSharedLoggerAtExit() {
    std::shared_ptr<VLog> logger;
    {
        std::lock_guard guard(sharedLogger().instanceLock);
        logger = sharedLogger().instance;
    }
    if (logger) logger->flush();
}

void registerExitFlush() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(flushSharedLoggerAtExit); });
}

} // namespace

const std::shared_ptr<VLog>& VLog::shared() {
    SharedLogger& holder = sharedLogger();
    CachedLogger& cached = cachedLogger;
    const std::uint64_t generation = holder.generation.load(std::memory_order_acquire);
    if (cached.logger && cached.generation == generation) return cached.logger;

    bool made = false;
    {
        std::lock_guard guard(holder.instanceLock);
        if (!holder.instance) {
            holder.instance = std::make_shared<VLog>(defaultLogDirectory());
            holder.generation.fetch_add(1, std::memory_order_release);
            registerExitFlush();
            made = true;
        }
        cached.logger = holder.instance;
        cached.generation = holder.generation.load(std::memory_order_relaxed);
    }
    if (made) installPlatformLogSink();
    return cached.logger;
}

void VLog::updateDirectory(const fs::path& directory) {
    auto replacement = std::make_shared<VLog>(directory);
    std::shared_ptr<VLog> previous;
    {
        SharedLogger& holder = sharedLogger();
        std::lock_guard guard(holder.instanceLock);
        previous = std::move(holder.instance);
        holder.instance = std::move(replacement);
        holder.generation.fetch_add(1, std::memory_order_release);
        registerExitFlush();
        // This thread moves on at once; other threads at their next call.
        cachedLogger.logger = holder.instance;
        cachedLogger.generation = holder.generation.load(std::memory_order_relaxed);
    }
    installPlatformLogSink();
    // The previous logger finishes its queue and closes its files when the
    // last thread holding it has let go.
}

} // namespace voxlet
