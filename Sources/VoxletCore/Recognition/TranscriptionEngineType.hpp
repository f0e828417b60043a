#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

// The two recognition engines, stored and coded as their raw texts.
enum class TranscriptionEngineType { whisper, parakeet };

// "whisper" or "parakeet".
std::string rawValue(TranscriptionEngineType type);
// Exactly "whisper" or "parakeet"; none for any other text.
std::optional<TranscriptionEngineType> transcriptionEngineType(std::string_view rawValue);
// A stored setting: "whisper" gives whisper, every other text parakeet.
TranscriptionEngineType transcriptionEngineTypeFromPersisted(std::string_view stored);
// "Parakeet (ONNX)", "Whisper (Tiny)", or "Whisper (<Name> Neural|CPU)".
std::string displayName(TranscriptionEngineType type, std::string_view whisperModel, bool enableCoreML);

} // namespace voxlet
