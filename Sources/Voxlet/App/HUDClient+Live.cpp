#include "Voxlet/Logic/Dependencies/HUDClient.hpp"

#include "Voxlet/App/AppCompositionRoot.hpp"
#include "Voxlet/Desktop/MediaPlayerService.hpp"
#include "Voxlet/Logic/HUD/AppHUDServicing.hpp"

#include <utility>

namespace voxlet::app {

HUDClient HUDClient::live(std::shared_ptr<AppHUDServicing> service) {
    HUDClient client;
    client.show = [service](HUDEvent event, std::optional<std::string> detail) { service->show(event, detail); };
    client.hide = [service] { service->hide(); };
    client.updateAudioLevels = [service](std::vector<float> levels) { service->updateAudioLevels(levels); };
    client.setReadingPaused = [service](bool paused) { service->setReadingPaused(paused); };
    // The desktop's media-player widget reads the rate the overlay shows:
    // every speed the overlay is given, at a reading's start and at each
    // step, is the player's Rate too.
    client.setReadingPlaySpeed = [service](double speed) {
        service->setReadingPlaySpeed(speed);
        MediaPlayerService::shared().setRate(speed);
    };
    client.setReadingVoiceName = [service](std::string name) { service->setReadingVoiceName(name); };
    client.readingCommands = [service] { return service->readingCommandStream(); };
    return client;
}

HUDClient HUDClient::liveValue() {
    // The one service of the registered graph, never one of its own.
    static const HUDClient value = live(AppCompositionRoot::liveValueInstances(__FILE__, __LINE__).hudService);
    return value;
}

} // namespace voxlet::app
