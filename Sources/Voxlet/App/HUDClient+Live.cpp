#include "Voxlet/Logic/Dependencies/HUDClient.hpp"

#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/HUD/AppHUDServicing.hpp"
#include "Voxlet/Logic/HUD/LoggingHUDService.hpp"

#include <utility>

namespace voxlet::app {

HUDClient HUDClient::live(std::shared_ptr<AppHUDServicing> service) {
    HUDClient client;
    client.show = [service](HUDEvent event, std::optional<std::string> detail) { service->show(event, detail); };
    client.hide = [service] { service->hide(); };
    client.updateAudioLevels = [service](std::vector<float> levels) { service->updateAudioLevels(levels); };
    client.setReadingPaused = [service](bool paused) { service->setReadingPaused(paused); };
    client.setReadingPlaySpeed = [service](double speed) { service->setReadingPlaySpeed(speed); };
    client.setReadingVoiceName = [service](std::string name) { service->setReadingVoiceName(name); };
    client.readingCommands = [service] { return service->readingCommandStream(); };
    return client;
}

HUDClient HUDClient::liveValue() {
    static const HUDClient value = live(std::make_shared<LoggingHUDService>(VLogClient::live()));
    return value;
}

} // namespace voxlet::app
