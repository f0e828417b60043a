#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"

#include <optional>
#include <string>

namespace voxlet::app {

// One choice of the Models page: the Parakeet model or one Whisper size.
class TranscriptionSelection {
public:
    static TranscriptionSelection whisper(std::string modelID) { return TranscriptionSelection(std::move(modelID)); }
    static TranscriptionSelection parakeet() { return TranscriptionSelection(std::nullopt); }

    bool isParakeet() const noexcept { return !modelID_; }
    // The Whisper size name; nullptr for Parakeet.
    const std::string* whisperModelID() const noexcept { return modelID_ ? &*modelID_ : nullptr; }

    bool operator==(const TranscriptionSelection&) const = default;

private:
    explicit TranscriptionSelection(std::optional<std::string> modelID) : modelID_(std::move(modelID)) {}
    std::optional<std::string> modelID_;
};

std::string describeValue(const TranscriptionSelection& selection);

} // namespace voxlet::app
