#include "Voxlet/Logic/AudioControl/AudioEngineClient.hpp"

#include "Voxlet/App/AppCompositionRoot.hpp"

#include "Voxlet/Logic/AudioControl/detail/AudioEngineLiveBinding.hpp"

#include "VoxletCore/Audio/AudioEngine.hpp"

namespace voxlet::app {

AudioEngineClient AudioEngineClient::live(std::shared_ptr<AudioEngine> engine) {
    return detail::liveAudioEngineClient(std::move(engine));
}

AudioEngineClient AudioEngineClient::liveValue() {
    const auto& instances = AppCompositionRoot::liveValueInstances(__FILE__, __LINE__);
    return live(instances.audioEngine);
}

} // namespace voxlet::app
