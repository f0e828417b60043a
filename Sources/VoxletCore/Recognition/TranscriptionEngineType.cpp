#include "VoxletCore/Recognition/TranscriptionEngineType.hpp"

#include "VoxletCore/Extensions/WordCapitalization.hpp"

namespace voxlet {

std::string rawValue(TranscriptionEngineType type) {
    return type == TranscriptionEngineType::whisper ? "whisper" : "parakeet";
}

std::optional<TranscriptionEngineType> transcriptionEngineType(std::string_view rawValue) {
    if (rawValue == "whisper") {
        return TranscriptionEngineType::whisper;
    }
    if (rawValue == "parakeet") {
        return TranscriptionEngineType::parakeet;
    }
    return std::nullopt;
}

TranscriptionEngineType transcriptionEngineTypeFromPersisted(std::string_view stored) {
    return stored == "whisper" ? TranscriptionEngineType::whisper : TranscriptionEngineType::parakeet;
}

std::string displayName(TranscriptionEngineType type, std::string_view whisperModel, bool enableCoreML) {
    if (type == TranscriptionEngineType::parakeet) {
        return "Parakeet (ONNX)";
    }
    if (whisperModel == "tiny") {
        return "Whisper (Tiny)";
    }
    // The label names what runs the model: the Core ML encoder when the
    // setting asks for it, else the whisper program on the CPU.
    return "Whisper (" + capitalizedWords(whisperModel) + (enableCoreML ? " Neural" : " CPU") + ")";
}

} // namespace voxlet
