#pragma once

namespace voxlet::app {

// What of one Whisper size is on disk.
struct WhisperModelArtifacts {
    bool hasBinary = false; // the main model file is there and valid
    bool hasCoreML = false; // the encoder is present and enabled

    bool operator==(const WhisperModelArtifacts&) const = default;
};

} // namespace voxlet::app
