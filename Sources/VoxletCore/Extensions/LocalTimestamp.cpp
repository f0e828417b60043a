#include "VoxletCore/Extensions/LocalTimestamp.hpp"

#include <ctime>

namespace voxlet {

std::string localFileTimestamp() { return localFileTimestamp(std::chrono::system_clock::now()); }

std::string localFileTimestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

} // namespace voxlet
