#include "Voxlet/Logic/Dependencies/SessionRouteReading.hpp"

namespace voxlet::app {

std::string describeValue(const SessionRouteReading& reading) {
    if (!reading.read) return "SessionRouteReading(not read)";
    std::string text = "SessionRouteReading(";
    for (const auto& line : reading.routes.lines()) text += "\n  " + line;
    return text + "\n)";
}

} // namespace voxlet::app
