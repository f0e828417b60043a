#include "VoxletCore/Extensions/LocalTimestamp.hpp"

#include <ctime>

namespace voxlet {

std::string localFileTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

} // namespace voxlet
