#include "VoxletCore/Models/WhisperModel.hpp"

#include "VoxletCore/Extensions/detail/JSONReading.hpp"
#include "VoxletCore/Extensions/StringReplacing.hpp"
#include "VoxletCore/Extensions/WordCapitalization.hpp"
#include "VoxletCore/Foundation/Constants.hpp"

namespace voxlet {

namespace {

std::optional<std::int64_t> lookup(const Constants::Models::SizeTable& table, const std::string& name) {
    auto found = table.find(name);
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

const std::vector<WhisperModel>& WhisperModel::allModels() {
    static const std::vector<WhisperModel> models{
        {"tiny", "models/whisper/ggml-tiny.bin"},
        {"base", "models/whisper/ggml-base.bin"},
        {"small", "models/whisper/ggml-small.bin"},
        {"medium", "models/whisper/ggml-medium.bin"},
        {"large-v2", "models/whisper/ggml-large-v2.bin"},
        {"large-v3", "models/whisper/ggml-large-v3.bin"},
        {"large-v3-turbo", "models/whisper/ggml-large-v3-turbo.bin"},
    };
    return models;
}

std::optional<WhisperModel> WhisperModel::model(std::string_view id) {
    for (const auto& model : allModels()) {
        if (model.name == id) {
            return model;
        }
    }
    return std::nullopt;
}

std::string WhisperModel::displayName() const {
    static const std::map<std::string, std::string> names{
        {"tiny", "Tiny"},          {"base", "Base"},         {"small", "Small"},
        {"medium", "Medium"},      {"large-v2", "Large v2"}, {"large-v3", "Large v3"},
        {"large-v3-turbo", "Large v3 Turbo"},
    };
    auto found = names.find(name);
    return found != names.end() ? found->second : capitalizedWords(name);
}

std::optional<std::int64_t> WhisperModel::downloadSizeBytes() const {
    return lookup(Constants::Models::whisperBinarySizes(), name);
}

std::optional<std::int64_t> WhisperModel::coreMLDownloadSizeBytes() const {
    return lookup(Constants::Models::whisperCoreMLSizes(), name);
}

std::int64_t WhisperModel::approximateDownloadBytes(bool includeCoreML) const {
    std::int64_t total = downloadSizeBytes().value_or(0);
    if (includeCoreML) {
        total += coreMLDownloadSizeBytes().value_or(0);
    }
    return total;
}

std::string WhisperModel::coreMLEncoderFolder() const {
    return replacingOccurrences(filename, ".bin", "-encoder.mlmodelc");
}

std::string WhisperModel::coreMLEncoderZip() const {
    return replacingOccurrences(filename, ".bin", "-encoder.mlmodelc.zip");
}

std::filesystem::path WhisperModel::encoderDirectory(const std::filesystem::path& modelsDir) const {
    return modelsDir / coreMLEncoderFolder();
}

bool WhisperModel::neuralEncoderLoaded(const std::filesystem::path& modelsDir, const FileExistence& fileExists) const {
    return fileExists(encoderDirectory(modelsDir));
}

bool WhisperModel::encoderAssetPresent(const std::filesystem::path& modelsDir, const FileExistence& fileExists) const {
    const auto active = encoderDirectory(modelsDir);
    if (fileExists(active)) {
        return true;
    }
    auto disabled = active;
    disabled += ".disabled";
    return fileExists(disabled);
}

bool WhisperModel::neuralEncoderLoaded(std::string_view modelID, const std::filesystem::path& modelsDir,
                                       const FileExistence& fileExists) {
    const auto entry = model(modelID);
    if (!entry) {
        return false;
    }
    return entry->neuralEncoderLoaded(modelsDir, fileExists ? fileExists : FileExistence(fileExistsOnDisk));
}

std::string WhisperModel::encode() const {
    return json::Value{{"name", name}, {"filename", filename}}.dump();
}

WhisperModel WhisperModel::decode(std::string_view text) {
    const auto document = json::parse(text);
    return WhisperModel{json::string(json::member(document, "name", ""), "name"),
                        json::string(json::member(document, "filename", ""), "filename")};
}

} // namespace voxlet
