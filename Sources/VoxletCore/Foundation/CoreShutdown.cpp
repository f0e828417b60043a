#include "VoxletCore/Foundation/CoreShutdown.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/HTTPClient.hpp"
#include "VoxletCore/Platform/ProcessReaper.hpp"
#include "VoxletCore/Platform/SettingsStore.hpp"

#include "Concurrency/IOExecutor.hpp"

namespace voxlet {

void shutdownCoreServices() {
    HTTPClient::shared().shutdown();
    ProcessReaper::shared().shutdown();
    VLog::shared()->flush();
    SettingsStore::standard().synchronize();
    concurrency::shutdownIOExecutor();
}

} // namespace voxlet
