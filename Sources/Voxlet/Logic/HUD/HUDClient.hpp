#pragma once

#include "Voxlet/Logic/Composable/FinishedStream.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"
#include "Voxlet/Logic/HUD/HUDReadingCommand.hpp"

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
    // A client built without these three reports each call.
    std::function<void(double speed)> setReadingPlaySpeed =
        app::unimplemented<void(double)>("HUDClient.setReadingPlaySpeed");
    std::function<void(std::string name)> setReadingVoiceName =
        app::unimplemented<void(std::string)>("HUDClient.setReadingVoiceName");
    // Answers a finished stream when unset.
    std::function<concurrency::AsyncStream<HUDReadingCommand>()> readingCommands =
        app::unimplemented<concurrency::AsyncStream<HUDReadingCommand>()>("HUDClient.readingCommands",
                                                                         finishedStream<HUDReadingCommand>);

    // Every operation over `service` (kept alive by the client); each
    // readingCommands() call ends the stream of the call before.
    static HUDClient live(std::shared_ptr<AppHUDServicing> service);
    // Over the logging stand-in (the overlay comes later), made once.
    static HUDClient liveValue();
    // Nothing happens; readingCommands() answers a finished stream.
    static HUDClient testValue();
};

} // namespace voxlet::app
