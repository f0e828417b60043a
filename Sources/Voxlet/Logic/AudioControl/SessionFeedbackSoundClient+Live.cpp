#include "Voxlet/Logic/AudioControl/SessionFeedbackSoundClient.hpp"

#include "Voxlet/Logic/Lifecycle/VLogClient.hpp"

namespace voxlet::app {

SessionFeedbackSoundClient SessionFeedbackSoundClient::live(std::shared_ptr<Config>, std::filesystem::path, VLogClient) {
    return unimplemented();
}

SessionFeedbackSoundClient SessionFeedbackSoundClient::live(std::shared_ptr<Config> config) {
    return live(std::move(config), {}, VLogClient::live());
}

} // namespace voxlet::app
