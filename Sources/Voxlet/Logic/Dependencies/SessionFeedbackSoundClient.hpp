#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

#include "Concurrency/Task.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace voxlet {
class Config;
}

namespace voxlet::app {

// The sounds that tell how a session ended: refused or failed, delivered,
// timed out, or no microphone to record from (a warning, not the error: the
// user has a device to connect, nothing failed). Each returns once the sound
// has been started. Dependency key `SessionFeedbackSoundClient`.
struct SessionFeedbackSoundClient {
    std::function<concurrency::Task<void>()> playError;
    std::function<concurrency::Task<void>()> playSuccess;
    std::function<concurrency::Task<void>()> playTimeout;
    std::function<concurrency::Task<void>()> playNoMicrophone;

    // Plays "<name>.wav" from `resources` through the core's sound player
    // when `config.enableSoundFeedback` is on. Without that file (or when it
    // does not play) the system sound named like the resource plays, else
    // the one of the fallback name: a name stands for an event of the
    // desktop's sound theme, looked up in `themeFolders`, and where the
    // theme lacks it for the program's own stand-in of that event in
    // `resources`. When nothing plays a warning is logged.
    // `play` starts one file and answers whether it could (the core's sound
    // player by default); it runs on the I/O executor.
    using Player = std::function<bool(const std::filesystem::path& file)>;
    static SessionFeedbackSoundClient live(std::shared_ptr<Config> config, std::filesystem::path resources,
                                           std::vector<std::filesystem::path> themeFolders, VLogClient log,
                                           Player play = nullptr);
    // Over the program's bundled resources, the desktop's sound themes and
    // the process-wide logger.
    static SessionFeedbackSoundClient live(std::shared_ptr<Config> config);

    // Under tests nothing plays.
    static auto operations() {
        return std::make_tuple(operation<&SessionFeedbackSoundClient::playError>("playError"),
                               operation<&SessionFeedbackSoundClient::playSuccess>("playSuccess"),
                               operation<&SessionFeedbackSoundClient::playTimeout>("playTimeout"),
                               operation<&SessionFeedbackSoundClient::playNoMicrophone>("playNoMicrophone"));
    }
};

} // namespace voxlet::app
