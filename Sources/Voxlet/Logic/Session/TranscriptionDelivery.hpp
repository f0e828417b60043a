#pragma once

#include "Voxlet/Logic/AudioControl/CoreDescriptions.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"

#include "VoxletCore/Extensions/UUID.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>


namespace voxlet::app {


// Where a delivered transcript comes from, which decides how it is written
// to the history.
struct TranscriptionDelivery {
    using Instant = std::chrono::system_clock::time_point;

    // The latest capture transcribed again; the recording file's
    // modification date when known.
    struct RecomputeLatest {
        std::optional<Instant> audioModifiedAt;
        bool operator==(const RecomputeLatest&) const = default;
    };
    // One history record's recording transcribed again; `matchLatestCapture`
    // is true when that recording was the latest capture.
    struct RecomputeHistoryRecord {
        UUID id;
        bool matchLatestCapture = false;
        std::optional<Instant> audioModifiedAt;
        bool operator==(const RecomputeHistoryRecord&) const = default;
    };
    // A fresh Listen result.
    struct Listen {
        bool operator==(const Listen&) const = default;
    };
    using Value = std::variant<RecomputeLatest, RecomputeHistoryRecord, Listen>;

    Value value = Listen{};

    static TranscriptionDelivery recomputeLatest(std::optional<Instant> audioModifiedAt) {
        return {RecomputeLatest{audioModifiedAt}};
    }
    static TranscriptionDelivery recomputeHistoryRecord(UUID id, bool matchLatestCapture,
                                                        std::optional<Instant> audioModifiedAt) {
        return {RecomputeHistoryRecord{id, matchLatestCapture, audioModifiedAt}};
    }
    static TranscriptionDelivery listen() { return {Listen{}}; }

    bool isListen() const noexcept { return std::holds_alternative<Listen>(value); }
    const RecomputeLatest* asRecomputeLatest() const noexcept { return std::get_if<RecomputeLatest>(&value); }
    const RecomputeHistoryRecord* asRecomputeHistoryRecord() const noexcept {
        return std::get_if<RecomputeHistoryRecord>(&value);
    }

    bool operator==(const TranscriptionDelivery&) const = default;
};

std::string describeValue(const TranscriptionDelivery& delivery);

} // namespace voxlet::app
