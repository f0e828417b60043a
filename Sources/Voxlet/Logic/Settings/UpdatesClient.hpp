#pragma once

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

    // Over `updater` (kept alive by the client).
    static UpdatesClient live(std::shared_ptr<Updater> updater);
    // Each operation reports "Unimplemented: 'UpdatesClient.<operation>'".
    static UpdatesClient unimplemented();
    // Does nothing.
    static UpdatesClient testValue();
};

} // namespace voxlet::app
