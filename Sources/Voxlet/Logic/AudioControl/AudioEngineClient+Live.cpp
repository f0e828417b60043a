#include "Voxlet/Logic/AudioControl/AudioEngineClient.hpp"

#include "VoxletCore/Audio/AudioEngine.hpp"

namespace voxlet::app {

AudioEngineClient AudioEngineClient::live(std::shared_ptr<AudioEngine>) { return unimplemented(); }

} // namespace voxlet::app
