#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/FileExistence.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// One Whisper size of the catalogue: its size name (its identity) and the
// catalogue path of its ggml file, relative to the models folder.
struct VOXLET_CORE_EXPORT WhisperModel {
    std::string name;
    std::string filename;

    // The seven catalogue entries: tiny, base, small, medium, large-v2,
    // large-v3, large-v3-turbo.
    static const std::vector<WhisperModel>& allModels();
    // The entry whose name equals `id` exactly, or none.
    static std::optional<WhisperModel> model(std::string_view id);

    std::string displayName() const;
    std::optional<std::int64_t> downloadSizeBytes() const;
    std::optional<std::int64_t> coreMLDownloadSizeBytes() const;
    std::int64_t approximateDownloadBytes(bool includeCoreML) const;

    // "models/whisper/ggml-tiny-encoder.mlmodelc" for the size tiny.
    std::string coreMLEncoderFolder() const;
    // "models/whisper/ggml-tiny-encoder.mlmodelc.zip" for the size tiny.
    std::string coreMLEncoderZip() const;

    std::filesystem::path encoderDirectory(const std::filesystem::path& modelsDir) const;
    // Whether the active encoder folder exists.
    bool neuralEncoderLoaded(const std::filesystem::path& modelsDir, const FileExistence& fileExists) const;
    // Whether the active encoder folder or, failing that, its ".disabled" twin exists.
    bool encoderAssetPresent(const std::filesystem::path& modelsDir, const FileExistence& fileExists) const;

    // False for a name outside the catalogue.
    static bool neuralEncoderLoaded(std::string_view modelID, const std::filesystem::path& modelsDir,
                                    const FileExistence& fileExists = {});
    static bool shouldPrimeNeuralEncoder(bool enableCoreML, bool encoderAssetPresent) {
        return enableCoreML && encoderAssetPresent;
    }

    // JSON object with the keys "name" and "filename", both required.
    std::string encode() const;
    static WhisperModel decode(std::string_view json);

    friend bool operator==(const WhisperModel&, const WhisperModel&) = default;
};

} // namespace voxlet
