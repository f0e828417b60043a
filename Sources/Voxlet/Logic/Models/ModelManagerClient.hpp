#pragma once

#include "Voxlet/Logic/Models/DownloadProgressUpdate.hpp"
#include "Voxlet/Logic/Models/WhisperModelArtifacts.hpp"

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
    // Throw the ModelError the store's state holds after the call.
    std::function<concurrency::Task<void>(WhisperModel model)> ensureWhisperModel;
    std::function<concurrency::Task<void>()> ensureParakeetModels;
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

    static ModelManagerClient live(std::shared_ptr<ModelManager> manager);
    // Each operation reports "Unimplemented: 'ModelManagerClient.<operation>'"
    // and answers the empty value of its type; downloadVoice and the three
    // ensure operations then throw the unimplemented error.
    static ModelManagerClient unimplemented();
    // Inert: empty lists, false, finished streams, calls that succeed.
    static ModelManagerClient testValue();
};

} // namespace voxlet::app
