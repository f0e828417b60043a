#pragma once

#include "Voxlet/Logic/Composable/ClientOperations.hpp"
#include "Voxlet/Logic/Dependencies/DownloadProgressUpdate.hpp"
#include "Voxlet/Logic/Dependencies/WhisperModelArtifacts.hpp"

#include "VoxletCore/Models/ModelState.hpp"
#include "VoxletCore/Models/VoiceInfo.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Recognition/TranscriptionEngining.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Task.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {
class ModelManager;
}

namespace voxlet::app {

// How every feature reaches the core model store. The live value forwards to
// one ModelManager on the main actor, turns the store's error state after an
// ensure call into a thrown ModelError, and bridges three of its published
// values into streams (current value first, consecutive repeats dropped,
// delivered from the serial executor "com.voxlet.model-manager.stream-yield").
struct ModelManagerClient {
    std::function<concurrency::Task<std::vector<VoiceInfo>>()> loadVoices;
    std::function<concurrency::Task<void>()> refreshDownloadedModels;
    // Never throws in the live value: failures show in the store's state.
    std::function<concurrency::Task<void>(VoiceInfo voice)> downloadVoice;
    // Return once the requested model's own files are there (a Whisper
    // size's main file, all Parakeet files), whatever the store's state
    // holds; otherwise throw the ModelError the state holds, or unknown
    // ("The model files are still missing after the download.").
    std::function<concurrency::Task<void>(WhisperModel model)> ensureWhisperModel;
    std::function<concurrency::Task<void>()> ensureParakeetModels;
    // Throws the ModelError the store's state holds after the call.
    std::function<concurrency::Task<void>()> ensureRequiredModelsReady;
    std::function<concurrency::Task<void>()> cancelDownloads;
    std::function<concurrency::Task<void>(bool enabled, std::string modelID)> setCoreMLPathEnabled;
    // A new stream on each call; it ends only when its consumer stops.
    std::function<concurrency::AsyncStream<ModelState>()> statusStream;
    std::function<concurrency::AsyncStream<DownloadProgressUpdate>()> downloadProgressStream;
    std::function<concurrency::AsyncStream<std::vector<VoiceInfo>>()> voices; // the filtered list
    std::function<concurrency::Task<void>(std::string query, std::optional<std::string> language)> filterVoices;
    std::function<concurrency::Task<void>(VoiceInfo voice)> ensureModelParams;
    // The languages of the engine with that identifier ("whisper"; anything
    // else means Parakeet), as (code, name) pairs.
    std::function<concurrency::Task<std::vector<TranscriptionLanguage>>(std::string engineID)> getAvailableLanguages;
    std::function<concurrency::Task<bool>()> isParakeetDownloaded;
    std::function<concurrency::Task<WhisperModelArtifacts>(WhisperModel model)> whisperModelArtifacts;
    std::function<concurrency::Task<void>()> awaitInitialization;
    std::function<concurrency::Task<bool>()> isReady;
    // Where the model files come from ("the models' publishers at
    // huggingface.co"); on the main actor, without waiting.
    std::function<std::string()> sourceInForce;
    // What the source could not read of models not needed now, as sentences.
    std::function<std::vector<std::string>()> sourceWarnings;

    static ModelManagerClient live(std::shared_ptr<ModelManager> manager);

    // Unset, downloadVoice and the three ensure operations throw; under tests
    // everything succeeds with empty lists, false and finished streams.
    static auto operations() {
        using C = ModelManagerClient;
        return std::make_tuple(
            operation<&C::loadVoices>("loadVoices"), operation<&C::refreshDownloadedModels>("refreshDownloadedModels"),
            operation<&C::downloadVoice>("downloadVoice").throwing(),
            operation<&C::ensureWhisperModel>("ensureWhisperModel").throwing(),
            operation<&C::ensureParakeetModels>("ensureParakeetModels").throwing(),
            operation<&C::ensureRequiredModelsReady>("ensureRequiredModelsReady").throwing(),
            operation<&C::cancelDownloads>("cancelDownloads"),
            operation<&C::setCoreMLPathEnabled>("setCoreMLPathEnabled"), operation<&C::statusStream>("statusStream"),
            operation<&C::downloadProgressStream>("downloadProgressStream"), operation<&C::voices>("voices"),
            operation<&C::filterVoices>("filterVoices"),
            operation<&C::ensureModelParams>("ensureModelParams"),
            operation<&C::getAvailableLanguages>("getAvailableLanguages"),
            operation<&C::isParakeetDownloaded>("isParakeetDownloaded"),
            operation<&C::whisperModelArtifacts>("whisperModelArtifacts"),
            operation<&C::awaitInitialization>("awaitInitialization"), operation<&C::isReady>("isReady"),
            operation<&C::sourceInForce>("sourceInForce"), operation<&C::sourceWarnings>("sourceWarnings"));
    }
};

} // namespace voxlet::app
