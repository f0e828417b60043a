#include "Voxlet/Logic/AudioControl/CoreDescriptions.hpp"

#include <fmt/format.h>

#include <ctime>

namespace voxlet {

std::string describeValue(const UUID& id) {
    return id.uuidString();
}

std::string describeValue(const RetranscriptionSource& source) {
    if (source.kind == RetranscriptionSource::retainedFile) {
        return "RetranscriptionSource.retainedFile(" + app::describe(source.fileName) + ")";
    }
    return "RetranscriptionSource.latestCapture";
}

} // namespace voxlet

namespace voxlet::app {

std::string describeInstant(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(instant.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    const long long fraction = millis - static_cast<long long>(seconds) * 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return fmt::format("{}.{:03}Z", text, fraction);
}

} // namespace voxlet::app
