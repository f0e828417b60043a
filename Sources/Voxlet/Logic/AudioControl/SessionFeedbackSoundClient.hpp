#pragma once

#include "Concurrency/Task.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace voxlet {
class Config;
}

namespace voxlet::app {

struct VLogClient;

// The sounds that tell how a session ended: refused or failed, delivered,
// timed out. Each returns once the sound has been started. Dependency key
// `SessionFeedbackSoundClient`.
struct SessionFeedbackSoundClient {
    std::function<concurrency::Task<void>()> playError;
    std::function<concurrency::Task<void>()> playSuccess;
    std::function<concurrency::Task<void>()> playTimeout;

    // Plays "<name>.wav" from `resources` through the core's sound player
    // when `config.enableSoundFeedback` is on; a missing or undecodable file
    // falls back to the bundled sound of the fallback name, else nothing
    // plays and a warning is logged.
    static SessionFeedbackSoundClient live(std::shared_ptr<Config> config, std::filesystem::path resources,
                                           VLogClient log);
    // Over the program's bundled resources and the process-wide logger.
    static SessionFeedbackSoundClient live(std::shared_ptr<Config> config);
    // Each operation reports "Unimplemented: 'SessionFeedbackSoundClient.<operation>'".
    static SessionFeedbackSoundClient unimplemented();
    // Nothing plays.
    static SessionFeedbackSoundClient testValue();
};

} // namespace voxlet::app
