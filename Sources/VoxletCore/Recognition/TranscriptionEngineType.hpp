#pragma once

#include "VoxletCore/Export.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// The two recognition engines, stored and coded as their raw texts.
enum class TranscriptionEngineType { whisper, parakeet };

// "whisper" or "parakeet".
VOXLET_CORE_EXPORT std::string rawValue(TranscriptionEngineType type);
// Exactly "whisper" or "parakeet"; none for any other text.
VOXLET_CORE_EXPORT std::optional<TranscriptionEngineType> transcriptionEngineType(std::string_view rawValue);
// A stored setting: "whisper" gives whisper, every other text parakeet.
VOXLET_CORE_EXPORT TranscriptionEngineType transcriptionEngineTypeFromPersisted(std::string_view stored);
// "Parakeet (ONNX)", "Whisper (Tiny)", or "Whisper (<Name> Neural|CPU)".
VOXLET_CORE_EXPORT std::string displayName(TranscriptionEngineType type, std::string_view whisperModel, bool enableCoreML);

} // namespace voxlet
