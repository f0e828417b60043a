#include "Voxlet/Logic/Dependencies/HUDReadingCommand.hpp"

#include "Voxlet/Logic/Composable/Describe.hpp"

namespace voxlet::app {

std::string describeValue(const HUDReadingCommand& command) {
    switch (command.kind()) {
    case HUDReadingCommand::voiceSelected:
        return "HUDReadingCommand.voiceSelected(" + describe(command.voiceID()) + ")";
    case HUDReadingCommand::pause: return "HUDReadingCommand.pause";
    case HUDReadingCommand::resume: return "HUDReadingCommand.resume";
    case HUDReadingCommand::stop: return "HUDReadingCommand.stop";
    case HUDReadingCommand::cancel: return "HUDReadingCommand.cancel";
    case HUDReadingCommand::speedUp: return "HUDReadingCommand.speedUp";
    case HUDReadingCommand::speedDown: return "HUDReadingCommand.speedDown";
    }
    return "HUDReadingCommand(?)";
}

} // namespace voxlet::app
