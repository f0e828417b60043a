#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Dependencies/HUDReadingCommand.hpp"

#include "VoxletCore/Foundation/HUDEvent.hpp"

#include "Concurrency/AsyncStream.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::app {

class AppHUDServicing;

// How the features reach the HUD: notices and statuses, levels and reading
// state for the overlay, and the overlay's reading commands. Every operation
// runs on the main actor. Its own dependency key; features hold it as `hud`.
struct HUDClient {
    std::function<void(HUDEvent event, std::optional<std::string> detail)> show;
    std::function<void()> hide;
    std::function<void(std::vector<float> levels)> updateAudioLevels;
    std::function<void(bool paused)> setReadingPaused;
    // A client built without these three reports each call (and the stream
    // it answers is already finished).
    std::function<void(double speed)> setReadingPlaySpeed = unsetOperation<&HUDClient::setReadingPlaySpeed>();
    std::function<void(std::string name)> setReadingVoiceName = unsetOperation<&HUDClient::setReadingVoiceName>();
    std::function<concurrency::AsyncStream<HUDReadingCommand>()> readingCommands =
        unsetOperation<&HUDClient::readingCommands>();

    // Every operation over `service` (kept alive by the client); each
    // readingCommands() call ends the stream of the call before.
    static HUDClient live(std::shared_ptr<AppHUDServicing> service);
    // Over the logging stand-in (the overlay comes later), made once.
    static HUDClient liveValue();

    static auto operations() {
        using C = HUDClient;
        return std::make_tuple(operation<&C::show>("show"), operation<&C::hide>("hide"),
                               operation<&C::updateAudioLevels>("updateAudioLevels"),
                               operation<&C::setReadingPaused>("setReadingPaused"),
                               operation<&C::setReadingPlaySpeed>("setReadingPlaySpeed"),
                               operation<&C::setReadingVoiceName>("setReadingVoiceName"),
                               operation<&C::readingCommands>("readingCommands"));
    }
};

} // namespace voxlet::app
