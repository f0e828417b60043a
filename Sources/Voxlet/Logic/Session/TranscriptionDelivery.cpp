#include "Voxlet/Logic/Session/TranscriptionDelivery.hpp"

#include "Voxlet/Logic/Session/RetranscriptionTarget.hpp"

#include <ctime>

namespace voxlet {

std::string describeValue(const UUID& id) {
    return id.uuidString();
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

namespace {

std::string describeDate(const std::optional<std::chrono::system_clock::time_point>& instant) {
    return instant ? describeInstant(*instant) : std::string("none");
}

} // namespace

std::string describeValue(const TranscriptionDelivery& delivery) {
    if (delivery.isListen()) return "TranscriptionDelivery.listen";
    if (const auto* latest = delivery.asRecomputeLatest()) {
        return "TranscriptionDelivery.recomputeLatest(audioModifiedAt: " + describeDate(latest->audioModifiedAt) + ")";
    }
    const auto& record = *delivery.asRecomputeHistoryRecord();
    return "TranscriptionDelivery.recomputeHistoryRecord(" + record.id.uuidString() +
           ", matchLatestCapture: " + (record.matchLatestCapture ? "true" : "false") +
           ", audioModifiedAt: " + describeDate(record.audioModifiedAt) + ")";
}

std::string describeValue(const RetranscriptionTarget& target) {
    if (const auto id = target.historyRecordID()) return "RetranscriptionTarget.historyRecord(" + id->uuidString() + ")";
    return "RetranscriptionTarget.latestCapture";
}

} // namespace voxlet::app
