#include "Voxlet/Logic/AudioControl/AudioSessionClient.hpp"

namespace voxlet::app {

AudioSessionClient AudioSessionClient::live() { return testValue(); }

} // namespace voxlet::app
