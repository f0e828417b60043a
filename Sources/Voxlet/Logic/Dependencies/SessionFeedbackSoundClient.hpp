#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "Concurrency/Task.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace voxlet {
class Config;
}

namespace voxlet::app {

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
    // `play` starts one file and answers whether it could (the core's sound
    // player by default); it runs on the I/O executor.
    using Player = std::function<bool(const std::filesystem::path& file)>;
    static SessionFeedbackSoundClient live(std::shared_ptr<Config> config, std::filesystem::path resources,
                                           VLogClient log, Player play = nullptr);
    // Over the program's bundled resources and the process-wide logger.
    static SessionFeedbackSoundClient live(std::shared_ptr<Config> config);

    // Under tests nothing plays.
    static auto operations() {
        return std::make_tuple(operation<&SessionFeedbackSoundClient::playError>("playError"),
                               operation<&SessionFeedbackSoundClient::playSuccess>("playSuccess"),
                               operation<&SessionFeedbackSoundClient::playTimeout>("playTimeout"));
    }
};

} // namespace voxlet::app
