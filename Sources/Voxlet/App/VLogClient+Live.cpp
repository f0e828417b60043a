#include "Voxlet/Logic/Dependencies/VLogClient.hpp"

namespace voxlet::app {

VLogClient VLogClient::live() {
    return VLogClient{[](std::string_view message, VLogLevel level, VLogCategory category) {
        VLog::shared()->log(message, level, category);
    }};
}

} // namespace voxlet::app
