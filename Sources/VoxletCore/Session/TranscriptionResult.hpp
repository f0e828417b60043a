#pragma once

#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"

#include <optional>
#include <string>

namespace voxlet {

// What a stop-and-transcribe call hands back: the text (none when the run
// produced nothing, failed or was stopped) and what the run says about itself.
struct TranscriptionResult {
    std::optional<std::string> text;
    std::optional<TranscriptionMetadata> metadata;
    friend bool operator==(const TranscriptionResult&, const TranscriptionResult&) = default;
};

} // namespace voxlet
