#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"

#include "VoxletCore/Extensions/WordCapitalization.hpp"

namespace voxlet {

std::optional<TranscriptionEngineType> TranscriptionEngineType::fromRawValue(std::string_view raw) {
    if (raw == "whisper") return TranscriptionEngineType(whisper);
    if (raw == "parakeet") return TranscriptionEngineType(parakeet);
    return std::nullopt;
}

TranscriptionEngineType TranscriptionEngineType::fromPersisted(std::string_view stored) {
    return stored == "whisper" ? whisper : parakeet;
}

std::string_view TranscriptionEngineType::rawValue() const noexcept {
    return value_ == whisper ? "whisper" : "parakeet";
}

std::string TranscriptionEngineType::displayName(std::string_view whisperModel, bool enableCoreML) const {
    if (value_ == parakeet) {
        return "Parakeet";
    }
    if (whisperModel == "tiny") {
        return "Whisper (Tiny)";
    }
    // The label names what runs the model: the Core ML encoder when the
    // setting asks for it, else the whisper program on the CPU.
    return "Whisper (" + capitalizedWords(whisperModel) + (enableCoreML ? " Neural" : " CPU") + ")";
}

} // namespace voxlet
