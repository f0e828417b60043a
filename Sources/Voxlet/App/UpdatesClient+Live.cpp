#include "Voxlet/Logic/Dependencies/UpdatesClient.hpp"

#include "VoxletCore/Foundation/Updater.hpp"

#include "Concurrency/MainActor.hpp"

namespace voxlet::app {

UpdatesClient UpdatesClient::live(std::shared_ptr<Updater> updater) {
    UpdatesClient client;
    client.checkForUpdates = [updater] {
        concurrency::MainActor::executor().post([updater] { updater->checkForUpdates(); });
    };
    client.startIfNeeded = [updater] {
        concurrency::MainActor::executor().post([updater] { updater->startIfNeeded(); });
    };
    client.hasReleaseFeed = [updater] { return updater->hasReleaseFeed(); };
    return client;
}

} // namespace voxlet::app
