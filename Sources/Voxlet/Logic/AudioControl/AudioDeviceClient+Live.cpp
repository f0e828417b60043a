/*
 * Builds the client for a device manager by returning what `unimplemented()` makes.
 */
#include "Voxlet/Logic/AudioControl/AudioDeviceClient.hpp"

#include "VoxletCore/Audio/AudioDeviceManager.hpp"

namespace voxlet::app {

AudioDeviceClient AudioDeviceClient::live(std::shared_ptr<AudioDeviceManager>) { return unimplemented(); }

} // namespace voxlet::app
