#pragma once

// The model store behind ModelManager's face: what its parts share (the
// folder, the settings, the stand-ins of the platform, the published
// values), the parts themselves, and the store's start-up and stop. Each
// part keeps its own state; the published values are the one thing several
// of them write. Tests reach it with ModelManagerPrivate::get; no other area
// includes it.

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Subscription.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Models/CoreMLAvailability.hpp"
#include "VoxletCore/Models/ModelDownloading.hpp"
#include "VoxletCore/Models/ModelManager.hpp"
#include "VoxletCore/Models/detail/CoreMLAssets.hpp"
#include "VoxletCore/Models/detail/ModelCatalogue.hpp"
#include "VoxletCore/Models/detail/ModelDownloads.hpp"
#include "VoxletCore/Models/detail/ModelStorePublished.hpp"
#include "VoxletCore/Models/detail/ModelStoreSettings.hpp"
#include "VoxletCore/Models/detail/ModelValidation.hpp"
#include "VoxletCore/Models/detail/ModelVoices.hpp"
#include "VoxletCore/Platform/NetworkPathMonitoring.hpp"
#include "VoxletCore/Platform/ShellCommandProviding.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace voxlet {

class FileManagerProviding;
class FileSystemActor;
class WhisperPrewarmer;

class VOXLET_CORE_EXPORT ModelManagerPrivate {
public:
    using Handle = concurrency::TaskHandle<void>;

    explicit ModelManagerPrivate(ModelManager::Options options);
    ~ModelManagerPrivate();
    ModelManagerPrivate(const ModelManagerPrivate&) = delete;
    ModelManagerPrivate& operator=(const ModelManagerPrivate&) = delete;

    static ModelManagerPrivate& get(ModelManager& manager) noexcept { return *manager.d_; }
    static const ModelManagerPrivate& get(const ModelManager& manager) noexcept { return *manager.d_; }

    // The store's owner, its face: a part's task holds retain() over its
    // suspensions (it fails, as shared_from_this does, once the store is
    // gone); a task that must not keep the store alive holds owner() and
    // locks it when it runs.
    std::shared_ptr<void> retain() const { return std::shared_ptr<void>(owner_); }
    const std::weak_ptr<void>& owner() const noexcept { return owner_; }

    // What the parts share --------------------------------------------------
    const detail::ModelStoreSettings settings;
    const std::filesystem::path modelsDir;
    // Handed down by whoever made the store.
    const bool isRunningTests;
    FileSystemActor& fileSystem;
    const std::shared_ptr<concurrency::Clock> clock;

    FileManagerProviding& fileManager() const;
    ShellCommandProviding& shellProvider() const noexcept { return *shellProvider_; }
    bool coreMLAvailable() const;
    // Whether this run mocks the models (its launch arguments ask for it).
    static bool isMockingModels();

    // Built on first read when none was given; the same object afterwards.
    ModelDownloading& downloader() { return *currentDownloader(); }
    std::shared_ptr<ModelDownloading> currentDownloader();
    // A download or manifest fetch under way keeps the downloader it started
    // with alive until it ends; the new one serves the next.
    void setDownloader(std::shared_ptr<ModelDownloading> downloader) { downloader_ = std::move(downloader); }
    // Where the files come from, as a user reads it: the live choice and
    // what put it in force, or what a given source says of itself.
    std::string sourceInForce();

    detail::ModelStorePublished published;

    // The parts -----------------------------------------------------------------
    detail::ModelCatalogue catalogue;
    detail::ModelValidation validation;
    detail::CoreMLAssets coreML;
    detail::ModelDownloads downloads;
    detail::ModelVoices voices;

    // Start-up and stop -----------------------------------------------------------
    // Makes the folders, starts the path monitor (when asked), the start-up
    // task and the observers of the Core ML settings.
    void start(std::weak_ptr<void> owner, bool enableNetworkMonitoring);
    concurrency::Task<void> awaitInitialization();
    const Handle& initializationTask() const noexcept { return initializationTask_; }
    // Called once the start-up has its voices (or has skipped them).
    void setOnVoicesLoaded(std::function<void()> onVoicesLoaded) { onVoicesLoaded_ = std::move(onVoicesLoaded); }
    void cancelDownloads();
    void shutdown();

    const std::shared_ptr<WhisperPrewarmer>& whisperPrewarmer() const noexcept { return whisperPrewarmer_; }
    void setWhisperPrewarmer(std::shared_ptr<WhisperPrewarmer> prewarmer) { whisperPrewarmer_ = std::move(prewarmer); }
    // Warms the selected Whisper size up when Whisper is the engine.
    void prewarmWhisperIfSelected();

    // "ModelManager.NetworkMonitor": where the path monitor's updates come from.
    static constexpr std::string_view monitorQueueLabel = "ModelManager.NetworkMonitor";

private:
    void ensureDirectories();
    void setupInitializationTask();
    concurrency::Task<void> initialize();
    bool shouldSkipLiveEncoderAlignment() const;
    void setupWhisperEncoderAlignmentObservers();

    std::weak_ptr<void> owner_;
    std::shared_ptr<ShellCommandProviding> shellProvider_;
    CoreMLAvailability::Predicate isCoreMLAvailable_;
    std::shared_ptr<ModelDownloading> providedDownloader_;
    std::optional<std::filesystem::path> providedModelsDir_;
    std::shared_ptr<ModelDownloading> downloader_;
    std::string sourceInForce_;
    std::shared_ptr<NetworkPathMonitoring> pathMonitor_;
    std::shared_ptr<WhisperPrewarmer> whisperPrewarmer_;
    std::function<void()> onVoicesLoaded_;
    Handle initializationTask_;
    std::vector<concurrency::Subscription> cancellables_;
};

} // namespace voxlet
