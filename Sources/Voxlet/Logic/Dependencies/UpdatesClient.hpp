#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"

#include <functional>
#include <memory>

namespace voxlet {
class Updater;
}

namespace voxlet::app {

// The update checker as the features see it. Its own dependency key; the
// composition root binds `live(updater)`.
struct UpdatesClient {
    // Both return at once; the work runs in a new main-actor task.
    std::function<void()> checkForUpdates;
    std::function<void()> startIfNeeded;
    // Whether a release feed is set: without one nothing is ever checked.
    // Any thread.
    std::function<bool()> hasReleaseFeed;

    // Over `updater` (kept alive by the client).
    static UpdatesClient live(std::shared_ptr<Updater> updater);
    static auto operations() {
        return std::make_tuple(operation<&UpdatesClient::checkForUpdates>("checkForUpdates"),
                               operation<&UpdatesClient::startIfNeeded>("startIfNeeded"),
                               operation<&UpdatesClient::hasReleaseFeed>("hasReleaseFeed"));
    }
};

} // namespace voxlet::app
