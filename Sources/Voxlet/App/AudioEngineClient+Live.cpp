#include "Voxlet/Logic/Dependencies/AudioEngineClient.hpp"

#include "Voxlet/App/detail/AudioEngineLiveBinding.hpp"

#include "VoxletCore/Session/AudioEngine.hpp"

namespace voxlet::app {

AudioEngineClient AudioEngineClient::live(std::shared_ptr<AudioEngine> engine) {
    return detail::liveAudioEngineClient(std::move(engine));
}

} // namespace voxlet::app
