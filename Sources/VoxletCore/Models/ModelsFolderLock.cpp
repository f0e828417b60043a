#include "VoxletCore/Models/ModelsFolderLock.hpp"

#include "Concurrency/ContinuousClock.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

namespace voxlet {

using namespace concurrency;

namespace {

ContinuousClock& realTime() {
    static auto* clock = new ContinuousClock();
    return *clock;
}

} // namespace

Task<ModelsFolderLock> ModelsFolderLock::acquire(FileManagerProviding& fileManager, std::filesystem::path folder) {
    const auto path = folder / fileName;
    std::unique_ptr<FileHandle> handle;
    bool busy = false;
    try {
        fileManager.createDirectory(folder, true);
        handle = fileManager.openRegularFileForWriting(path, true, 0600);
        busy = !handle->tryLock();
    } catch (const std::exception& error) {
        vlog(VLogLevel::warning, "{}", "ModelManager: Could not lock the models folder " + folder.string() + ": " +
                                error.what());
        co_return ModelsFolderLock();
    }
    if (busy) {
        vlog(VLogLevel::info, "{}", "ModelManager: Another process is updating the models folder " + folder.string() +
                             "; waiting for it.");
    }
    while (busy) {
        co_await realTime().sleep(pollInterval);
        try {
            busy = !handle->tryLock();
        } catch (const std::exception& error) {
            vlog(VLogLevel::warning, "{}", "ModelManager: Could not lock the models folder " + folder.string() + ": " +
                                    error.what());
            co_return ModelsFolderLock();
        }
    }
    co_return ModelsFolderLock(std::move(handle));
}

} // namespace voxlet
