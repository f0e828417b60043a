#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Subscription.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Models/CoreMLAvailability.hpp"
#include "VoxletCore/Models/ModelDiskSpacePolicy.hpp"
#include "VoxletCore/Models/ModelDownloading.hpp"
#include "VoxletCore/Models/ModelManaging.hpp"
#include "VoxletCore/Models/ReadOnlyPublished.hpp"
#include "VoxletCore/Platform/NetworkPathMonitoring.hpp"
#include "VoxletCore/Platform/ShellCommandProviding.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

class Config;
class FileSystemActor;
class ModelManagerPrivate;
class WhisperPrewarmer;

// The model store: keeps the models folder in step with what the selected
// stack (recognition engine, Whisper size, voices, Core ML choice) needs,
// from the remote manifest, one download at a time, and publishes the state,
// progress and errors. Every member belongs to the main actor. Made once
// with make(); the start-up sequence runs at once.
//
// This is its face; the catalogue, the validation, the downloads, the Core
// ML encoders and the voices are its private parts (detail/), which alone
// write the published values.
class VOXLET_CORE_EXPORT ModelManager final : public ModelManaging {
public:
    using AvailableDiskCapacity = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    using PresentModelSyncHUD = std::function<void(HUDEvent, std::optional<std::string>)>;

    struct Options {
        std::shared_ptr<ModelDownloading> downloader;         // none: built on first use
        std::shared_ptr<ShellCommandProviding> shellProvider; // none: the real runner
        std::optional<std::filesystem::path> modelsDir;       // none: the settings' models folder
        std::shared_ptr<Config> config;                       // required
        bool enableNetworkMonitoring = true;
        std::shared_ptr<concurrency::Clock> clock;            // required
        ModelDiskSpacePolicy diskSpacePolicy = ModelDiskSpacePolicy::standard();
        AvailableDiskCapacity availableDiskCapacity;          // none: the volume's free space
        PresentModelSyncHUD presentModelSyncHUD;              // none: shows nothing
        // Whether the program runs under tests, as whoever makes the store
        // read it (the composition root, a tool, a test fixture).
        bool isRunningTests = false;
        // Stand-ins of this platform, injectable for tests.
        std::shared_ptr<NetworkPathMonitoring> pathMonitor;   // none: the rtnetlink monitor
        CoreMLAvailability::Predicate isCoreMLAvailable;      // none: this system's answer (false)
        std::optional<std::filesystem::path> voiceIndexURL;   // none: "Voices.json" among the resources
        FileSystemActor* fileSystem = nullptr;                // none: the shared one
    };

    static std::shared_ptr<ModelManager> make(Options options);
    ~ModelManager() override;
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    // Observable values -------------------------------------------------
    concurrency::WillChangePublisher& objectWillChange() override;
    const ModelState& state() const override;
    bool isDownloading() const override;
    const std::optional<std::string>& downloadingModelID() const override;
    double downloadProgress() const override;
    const std::string& currentDownloadName() const override;
    const std::string& downloadSpeed() const override;
    const std::string& completedBytesText() const override;
    const std::vector<VoiceInfo>& availableVoices() const override;
    const std::vector<VoiceInfo>& filteredVoices() const override;
    const std::vector<WhisperModel>& availableWhisperModels() const override;
    const std::vector<VoiceInfo>& downloadedVoices() const override;
    const std::vector<WhisperModel>& downloadedWhisperModels() const override;
    const std::optional<std::string>& lastError() const override;
    const std::optional<ModelError>& currentError() const override;
    const std::filesystem::path& modelsDir() const override;
    bool isReady() override;
    // Where the model files come from ("the models' publishers at
    // huggingface.co", "the model host at <address> (...)").
    std::string sourceInForce();
    // What the source's last reading could not read (ModelDownloading::warnings).
    std::vector<std::string> sourceWarnings();

    ReadOnlyPublished<ModelState> statePublisher();
    ReadOnlyPublished<double> downloadProgressPublisher();
    ReadOnlyPublished<std::string> downloadSpeedPublisher();
    ReadOnlyPublished<std::string> completedBytesTextPublisher();
    ReadOnlyPublished<std::string> currentDownloadNamePublisher();
    ReadOnlyPublished<std::vector<VoiceInfo>> filteredVoicesPublisher();

    const std::shared_ptr<Config>& config() const noexcept;
    // The pre-warmer the store starts after a Whisper model became ready;
    // made after the store (it switches the store's encoder paths) and
    // handed in once.
    const std::shared_ptr<WhisperPrewarmer>& whisperPrewarmer() const noexcept;
    void setWhisperPrewarmer(std::shared_ptr<WhisperPrewarmer> prewarmer);

    // Start-up and stop ---------------------------------------------------
    concurrency::Task<void> awaitInitialization();
    void shutdown();
    void cancelDownloads() override;

    // The required models and what is on disk -------------------------------
    concurrency::Task<void> ensureRequiredModelsReady(bool isFirstRun, std::optional<VTraceContext> context) override;
    using ModelManaging::ensureRequiredModelsReady;
    concurrency::Task<void> refreshDownloadedModels() override;
    concurrency::Task<bool> isWhisperBinaryReady(WhisperModel model);
    bool isWhisperCoreMLReady(const WhisperModel& model) const;
    concurrency::Task<void> setCoreMLPathEnabled(bool enabled, std::string modelID);

    // On-demand downloads ---------------------------------------------------
    concurrency::Task<void> ensureWhisperModel(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                               std::int64_t units) override;
    concurrency::Task<void> ensureParakeetModels();

    // Voices --------------------------------------------------------------
    concurrency::Task<void> fetchVoiceIndex() override;
    concurrency::Task<void> loadVoices();
    void filterVoices(const std::string& query, const std::optional<std::string>& language) override;
    concurrency::Task<void> ensureModelParams(VoiceInfo voice) override;
    concurrency::Task<void> downloadVoice(VoiceInfo voice, std::shared_ptr<Progress> parentProgress,
                                          std::int64_t units) override;

private:
    friend class ModelManagerPrivate;
    explicit ModelManager(Options options);

    std::unique_ptr<ModelManagerPrivate> d_;
};

} // namespace voxlet
