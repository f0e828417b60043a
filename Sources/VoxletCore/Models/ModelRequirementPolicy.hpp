#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// Which files, relative to the models folder, the selected stack needs on
// disk: the synthesiser files, the voice styles and the recognition engine's
// files. Pure; touches no disk.
struct VOXLET_CORE_EXPORT ModelRequirementPolicy {
    TranscriptionEngineType engine = TranscriptionEngineType::parakeet;
    std::optional<WhisperModel> whisperModel;
    std::vector<std::string> voiceNames;
    bool includeWhisperCoreML = false;

    // `engineRaw` is the stored engine setting, read as
    // TranscriptionEngineType::fromPersisted does ("whisper" selects Whisper,
    // any other text Parakeet).
    // The Whisper entry is resolved for either engine; Core ML is never
    // required for Parakeet.
    static ModelRequirementPolicy make(std::string_view engineRaw, std::string_view whisperModelID,
                                       const std::vector<WhisperModel>& whisperModels,
                                       std::vector<std::string> voiceNames, bool includeWhisperCoreML);

    // "models/supertonic/voice_styles/<id>.json".
    static std::string voiceStylePath(std::string_view identifier);

    // The synthesiser files, the voice styles and the engine's files, in
    // that order, duplicates kept. The Core ML encoder is not listed.
    std::vector<std::string> requiredOnDiskPaths() const;
    // The encoder archive when Core ML is required and the size is known.
    std::optional<std::string> whisperCoreMLZipPath() const;
    // Every listed path exists (asked in order, stopping at the first
    // missing one), and the encoder folder or its ".disabled" twin when
    // Core ML is required.
    bool isReady(const std::function<bool(const std::string&)>& fileExists) const;

    friend bool operator==(const ModelRequirementPolicy&, const ModelRequirementPolicy&) = default;
};

} // namespace voxlet
