#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace voxlet {

// What a retranscription runs on: a retained recording of the log folder
// (a bare file name), or the latest capture ("recording.wav").
struct VOXLET_CORE_EXPORT RetranscriptionSource {
    enum Kind : unsigned char { retainedFile, latestCapture };
    Kind kind = latestCapture;
    std::string fileName; // retainedFile only

    static RetranscriptionSource latest() { return {latestCapture, {}}; }
    static RetranscriptionSource retained(std::string name) { return {retainedFile, std::move(name)}; }
    friend bool operator==(const RetranscriptionSource&, const RetranscriptionSource&) = default;
};

// How a retranscription ended.
struct VOXLET_CORE_EXPORT RetranscriptionOutcome {
    enum Kind : unsigned char { transcribed, unavailable, busy, empty, failed };
    Kind kind = failed;
    // transcribed only
    std::string text;
    std::optional<TranscriptionMetadata> metadata;
    std::optional<std::chrono::system_clock::time_point> audioModifiedAt;

    static RetranscriptionOutcome of(Kind kind) { return RetranscriptionOutcome{kind, {}, std::nullopt, std::nullopt}; }
    friend bool operator==(const RetranscriptionOutcome&, const RetranscriptionOutcome&) = default;
};

} // namespace voxlet
