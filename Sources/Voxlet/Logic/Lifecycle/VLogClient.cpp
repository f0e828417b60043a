#include "Voxlet/Logic/Lifecycle/VLogClient.hpp"

namespace voxlet::app {

VLogClient VLogClient::live() {
    return VLogClient{[](std::string_view message, VLogLevel level, VLogCategory category) {
        VLog::shared()->log(message, level, category);
    }};
}

VLogClient VLogClient::testValue() {
    return VLogClient{[](std::string_view, VLogLevel, VLogCategory) {}};
}

} // namespace voxlet::app
