#include "VoxletCore/Models/ModelRequirementPolicy.hpp"

#include "VoxletCore/Foundation/Constants.hpp"

namespace voxlet {

ModelRequirementPolicy ModelRequirementPolicy::make(std::string_view engineRaw, std::string_view whisperModelID,
                                                    const std::vector<WhisperModel>& whisperModels,
                                                    std::vector<std::string> voiceNames, bool includeWhisperCoreML) {
    ModelRequirementPolicy policy;
    policy.engine = TranscriptionEngineType::fromPersisted(engineRaw);
    for (const auto& model : whisperModels) {
        if (model.name == whisperModelID) {
            policy.whisperModel = model;
            break;
        }
    }
    policy.voiceNames = std::move(voiceNames);
    policy.includeWhisperCoreML = policy.engine == TranscriptionEngineType::whisper && includeWhisperCoreML;
    return policy;
}

std::string ModelRequirementPolicy::voiceStylePath(std::string_view identifier) {
    return "models/supertonic/voice_styles/" + std::string(identifier) + ".json";
}

std::vector<std::string> ModelRequirementPolicy::requiredOnDiskPaths() const {
    std::vector<std::string> paths = Constants::Models::requiredSupertonicFiles();
    for (const auto& voice : voiceNames) {
        paths.push_back(voiceStylePath(voice));
    }
    if (engine == TranscriptionEngineType::parakeet) {
        const auto& parakeet = Constants::Models::requiredParakeetFiles();
        paths.insert(paths.end(), parakeet.begin(), parakeet.end());
    } else if (whisperModel) {
        paths.push_back(whisperModel->filename);
    } else {
        paths.emplace_back(Constants::Models::unresolvableModelRequirementPath);
    }
    return paths;
}

std::optional<std::string> ModelRequirementPolicy::whisperCoreMLZipPath() const {
    if (!includeWhisperCoreML || !whisperModel) {
        return std::nullopt;
    }
    return whisperModel->coreMLEncoderZip();
}

bool ModelRequirementPolicy::isReady(const std::function<bool(const std::string&)>& fileExists) const {
    for (const auto& path : requiredOnDiskPaths()) {
        if (!fileExists(path)) {
            return false;
        }
    }
    if (includeWhisperCoreML && whisperModel) {
        // The paths here are relative to the models folder: the empty folder
        // leaves them as they are.
        return whisperModel->encoderAssetPresent(
            {}, [&](const std::filesystem::path& path) { return fileExists(path.string()); });
    }
    return true;
}

} // namespace voxlet
