#pragma once

#include "VoxletCore/Extensions/UUID.hpp"

#include <optional>
#include <string>
#include <variant>

namespace voxlet::app {

// Which history record the result of a retranscription belongs to.
struct RetranscriptionTarget {
    struct HistoryRecord {
        UUID id;
        bool operator==(const HistoryRecord&) const = default;
    };
    struct LatestCapture {
        bool operator==(const LatestCapture&) const = default;
    };
    using Value = std::variant<HistoryRecord, LatestCapture>;

    Value value = LatestCapture{};

    static RetranscriptionTarget historyRecord(UUID id) { return {HistoryRecord{id}}; }
    static RetranscriptionTarget latestCapture() { return {LatestCapture{}}; }

    bool isLatestCapture() const noexcept { return std::holds_alternative<LatestCapture>(value); }
    // The record's id; none for the latest capture.
    std::optional<UUID> historyRecordID() const noexcept {
        if (const auto* record = std::get_if<HistoryRecord>(&value)) return record->id;
        return std::nullopt;
    }

    bool operator==(const RetranscriptionTarget&) const = default;
};

std::string describeValue(const RetranscriptionTarget& target);

} // namespace voxlet::app
