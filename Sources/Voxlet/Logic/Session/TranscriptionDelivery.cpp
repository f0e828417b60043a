#include "Voxlet/Logic/Session/TranscriptionDelivery.hpp"

#include "Voxlet/Logic/Session/RetranscriptionTarget.hpp"

#include <ctime>

namespace voxlet::app {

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
