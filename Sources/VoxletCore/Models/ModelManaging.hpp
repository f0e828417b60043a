#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "Concurrency/WillChangePublisher.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Models/ModelState.hpp"
#include "VoxletCore/Models/VoiceInfo.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Platform/Progress.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// What the application sees of the model store; every member belongs to the
// main actor. No operation reports failure to its caller: the outcome is in
// state(), lastError() and currentError().
class VOXLET_CORE_EXPORT ModelManaging {
public:
    virtual ~ModelManaging() = default;

    // Sent before any observable value of the store changes.
    virtual concurrency::WillChangePublisher& objectWillChange() = 0;

    virtual const ModelState& state() const = 0;
    virtual bool isDownloading() const = 0;
    virtual const std::optional<std::string>& downloadingModelID() const = 0;
    virtual const std::string& downloadSpeed() const = 0;
    virtual const std::string& currentDownloadName() const = 0;
    virtual double downloadProgress() const = 0;
    virtual const std::string& completedBytesText() const = 0;
    virtual const std::vector<VoiceInfo>& availableVoices() const = 0;
    virtual const std::vector<VoiceInfo>& filteredVoices() const = 0;
    virtual const std::vector<WhisperModel>& availableWhisperModels() const = 0;
    virtual const std::vector<VoiceInfo>& downloadedVoices() const = 0;
    virtual const std::vector<WhisperModel>& downloadedWhisperModels() const = 0;
    virtual const std::optional<std::string>& lastError() const = 0;
    virtual const std::optional<ModelError>& currentError() const = 0;
    virtual bool isReady() = 0;
    virtual const std::filesystem::path& modelsDir() const = 0;

    virtual concurrency::Task<void> fetchVoiceIndex() = 0;
    virtual void filterVoices(const std::string& query, const std::optional<std::string>& language) = 0;
    virtual concurrency::Task<void> ensureModelParams(VoiceInfo voice) = 0;
    virtual concurrency::Task<void> downloadVoice(VoiceInfo voice, std::shared_ptr<Progress> parentProgress,
                                                  std::int64_t units) = 0;
    virtual concurrency::Task<void> ensureWhisperModel(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                                       std::int64_t units) = 0;
    virtual concurrency::Task<void> ensureRequiredModelsReady(bool isFirstRun,
                                                              std::optional<VTraceContext> context) = 0;
    virtual void cancelDownloads() = 0;
    virtual concurrency::Task<void> refreshDownloadedModels() = 0;

    // The sync without a trace context.
    concurrency::Task<void> ensureRequiredModelsReady(bool isFirstRun) {
        return ensureRequiredModelsReady(isFirstRun, std::nullopt);
    }
};

} // namespace voxlet
