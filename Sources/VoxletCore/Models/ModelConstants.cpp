#include "VoxletCore/Models/ModelConstants.hpp"

#include <cstdlib>

namespace voxlet::Constants::Models {

std::string modelsDatasetBaseURL() {
    const char* override = std::getenv(modelsBaseURLEnvironmentVariable);
    if (override != nullptr && *override != '\0') {
        return override;
    }
    return defaultModelsDatasetBaseURL;
}

const std::map<std::string, std::int64_t>& whisperBinarySizes() {
    static const std::map<std::string, std::int64_t> sizes{
        {"tiny", 77691713},          {"base", 147951465},      {"small", 487601967},
        {"medium", 1533763059},      {"large-v2", 3094623691}, {"large-v3", 3095033483},
        {"large-v3-turbo", 1624555275},
    };
    return sizes;
}

const std::map<std::string, std::int64_t>& whisperCoreMLSizes() {
    static const std::map<std::string, std::int64_t> sizes{
        {"tiny", 14906854},          {"base", 37721637},       {"small", 162711884},
        {"medium", 567271161},       {"large-v2", 1274753256}, {"large-v3", 1275121903},
        {"large-v3-turbo", 1275122005},
    };
    return sizes;
}

const std::map<std::string, std::int64_t>& voiceSizes() {
    static const std::map<std::string, std::int64_t> sizes{
        {"F1", 292046}, {"F2", 292423}, {"F3", 290794}, {"F4", 291808}, {"F5", 291479},
        {"M1", 291748}, {"M2", 292055}, {"M3", 290198}, {"M4", 291522}, {"M5", 291469},
    };
    return sizes;
}

const std::vector<std::string>& requiredParakeetFiles() {
    static const std::vector<std::string> files{
        "models/parakeet/vocab.txt",
        "models/parakeet/nemo128.onnx",
        "models/parakeet/encoder-model.int8.onnx",
        "models/parakeet/decoder_joint-model.int8.onnx",
    };
    return files;
}

const std::vector<std::string>& requiredSupertonicFiles() {
    static const std::vector<std::string> files{
        "models/supertonic/onnx/text_encoder.onnx",
        "models/supertonic/onnx/duration_predictor.onnx",
        "models/supertonic/onnx/vector_estimator.onnx",
        "models/supertonic/onnx/vocoder.onnx",
        "models/supertonic/onnx/tts.json",
        "models/supertonic/onnx/unicode_indexer.json",
    };
    return files;
}

} // namespace voxlet::Constants::Models
