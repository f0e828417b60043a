#pragma once

#include <string>

namespace voxlet::app {

// What of one Whisper size is on disk, as the Models page tells it.
enum class ModelInstallationState {
    notInstalled,
    installedMetal,  // the main file is ready and the encoder switch is off
    installedNeural, // main file and encoder ready, the switch on
    updateAvailable, // main file ready, the switch on, the encoder missing
    downloading,     // the size being fetched while the store downloads
};

std::string describeValue(ModelInstallationState state);

} // namespace voxlet::app
