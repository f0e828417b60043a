#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The named values of the model store and downloads. The catalogue tables
// are built once on first use and shared for the life of the process.
namespace voxlet::Constants::Models {

// The "resolve/main/" download root of the dataset repository that holds the
// model files, ending in "/". VOXLET_MODELS_BASE_URL, when set and not empty,
// takes its place (read at every call), so the models can be hosted anywhere.
std::string modelsDatasetBaseURL();
inline constexpr const char* defaultModelsDatasetBaseURL =
    "https://huggingface.co/datasets/voxlet/models/resolve/main/";
inline constexpr const char* modelsBaseURLEnvironmentVariable = "VOXLET_MODELS_BASE_URL";

inline constexpr double downloadRequestTimeoutSeconds = 300.0;
inline constexpr double downloadResourceTimeoutSeconds = 3600.0;
inline constexpr std::int64_t bytesPerGigabyte = 1073741824;
inline constexpr std::int64_t downloadReserveBytes = 536870912;
inline constexpr double extractionOverheadMultiplier = 2.0;
inline constexpr const char* coreMLStagingPrefix = ".coreml-staging-";
inline constexpr const char* unresolvableModelRequirementPath = "__unresolvable_model_requirement__";
inline constexpr const char* liveClientStreamYieldQueueLabel = "com.voxlet.model-manager.stream-yield";

// Model file bytes by Whisper size name (seven entries).
const std::map<std::string, std::int64_t>& whisperBinarySizes();
// Core ML encoder archive bytes by Whisper size name (seven entries).
const std::map<std::string, std::int64_t>& whisperCoreMLSizes();
// Exact byte counts of "models/supertonic/voice_styles/<id>.json" by voice id.
const std::map<std::string, std::int64_t>& voiceSizes();
// The four Parakeet files, in order.
const std::vector<std::string>& requiredParakeetFiles();
// The six synthesiser files, in order.
const std::vector<std::string>& requiredSupertonicFiles();

inline constexpr std::int64_t parakeetDownloadBytes = 670619706;
inline constexpr const char* expectedSupertonicTtsVersion = "v1.7.3";
inline constexpr const char* expectedSupertonicSplit = "opensource-multilingual";

} // namespace voxlet::Constants::Models
