#pragma once

#include "VoxletCore/Export.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// How a transcript was produced. Every field may be absent.
struct VOXLET_CORE_EXPORT TranscriptionMetadata {
    std::optional<std::string> traceID;
    std::optional<std::string> modelIdentifier;
    std::optional<std::string> engine;
    std::optional<bool> isCoreML;
    std::optional<double> processingDuration; // seconds
    std::optional<double> audioDuration;      // seconds
    std::optional<std::string> languageCode;
    std::optional<std::string> sourceAudioFilename;

    bool operator==(const TranscriptionMetadata&) const = default;

    // The JSON object as stored in the history: absent fields left out, keys
    // in ascending order, no white space, "/" written as "\/". Throws
    // TranscriptionMetadataEncodingError for a duration that is NaN or infinite.
    std::string jsonText() const;

    // Reads the JSON object back: missing or null keys are absent fields,
    // unknown keys are ignored. Throws DatabaseDecodingError for text that is
    // not a JSON object or a key whose value has the wrong JSON type.
    static TranscriptionMetadata fromJSONText(std::string_view text);
};

} // namespace voxlet
