#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Clock.hpp"
#include "Concurrency/Published.hpp"
#include "Concurrency/Subscription.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Foundation/VTraceSpan.hpp"
#include "VoxletCore/Models/CoreMLAvailability.hpp"
#include "VoxletCore/Models/ManifestItem.hpp"
#include "VoxletCore/Models/ModelDiskSpacePolicy.hpp"
#include "VoxletCore/Models/ModelDownloading.hpp"
#include "VoxletCore/Models/ModelManaging.hpp"
#include "VoxletCore/Models/ModelRequirementPolicy.hpp"
#include "VoxletCore/Models/ValidatedModelFile.hpp"
#include "VoxletCore/Platform/ByteCountFormatter.hpp"
#include "VoxletCore/Platform/NetworkPathMonitoring.hpp"
#include "VoxletCore/Platform/ShellCommandProviding.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace voxlet {

class Config;
class FileSystemActor;
class WhisperPrewarmer;

// The model store: keeps the models folder in step with what the selected
// stack (recognition engine, Whisper size, voices, Core ML choice) needs,
// from the remote manifest, one download at a time, and publishes the state,
// progress and errors. Every member belongs to the main actor. Made once
// with make(); the start-up sequence runs at once.
class VOXLET_CORE_EXPORT ModelManager final : public ModelManaging,
                                              public std::enable_shared_from_this<ModelManager> {
public:
    using AvailableDiskCapacity = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    using PresentModelSyncHUD = std::function<void(HUDEvent, std::optional<std::string>)>;
    using Handle = concurrency::TaskHandle<void>;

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
    concurrency::WillChangePublisher& objectWillChange() override { return objectWillChange_; }
    const ModelState& state() const override { return state_.get(); }
    bool isDownloading() const override { return isDownloading_.get(); }
    const std::optional<std::string>& downloadingModelID() const override { return downloadingModelID_.get(); }
    double downloadProgress() const override { return downloadProgress_.get(); }
    const std::string& currentDownloadName() const override { return currentDownloadName_.get(); }
    const std::string& downloadSpeed() const override { return downloadSpeed_.get(); }
    const std::string& completedBytesText() const override { return completedBytesText_.get(); }
    const std::vector<VoiceInfo>& availableVoices() const override { return availableVoices_.get(); }
    const std::vector<VoiceInfo>& filteredVoices() const override { return filteredVoices_.get(); }
    const std::vector<WhisperModel>& availableWhisperModels() const override { return availableWhisperModels_.get(); }
    const std::vector<VoiceInfo>& downloadedVoices() const override { return downloadedVoices_.get(); }
    const std::vector<WhisperModel>& downloadedWhisperModels() const override {
        return downloadedWhisperModels_.get();
    }
    const std::optional<std::string>& lastError() const override { return lastError_.get(); }
    const std::optional<ModelError>& currentError() const override { return currentError_.get(); }
    bool isSyncing() const { return isSyncing_.get(); }

    concurrency::Published<ModelState>& statePublisher() { return state_; }
    concurrency::Published<bool>& isDownloadingPublisher() { return isDownloading_; }
    concurrency::Published<double>& downloadProgressPublisher() { return downloadProgress_; }
    concurrency::Published<std::string>& downloadSpeedPublisher() { return downloadSpeed_; }
    concurrency::Published<std::string>& completedBytesTextPublisher() { return completedBytesText_; }
    concurrency::Published<std::string>& currentDownloadNamePublisher() { return currentDownloadName_; }
    concurrency::Published<std::vector<VoiceInfo>>& filteredVoicesPublisher() { return filteredVoices_; }

    // Stored fields -----------------------------------------------------
    std::function<void()> onVoicesLoaded;
    std::shared_ptr<WhisperPrewarmer> whisperPrewarmer;

    const std::filesystem::path& modelsDir() const override { return modelsDir_; }
    const std::shared_ptr<Config>& config() const noexcept { return config_; }
    // Built on first read when none was given; the same object afterwards.
    ModelDownloading& downloader() { return *currentDownloader(); }
    // A download or manifest fetch under way keeps the downloader it started
    // with alive until it ends; the new one serves the next.
    void setDownloader(std::shared_ptr<ModelDownloading> downloader) { downloader_ = std::move(downloader); }
    ShellCommandProviding& shellProvider() const noexcept { return *shellProvider_; }
    const std::vector<ManifestItem>& manifestItems() const noexcept { return manifestItems_; }
    const std::set<std::string>& integrityFailureCache() const noexcept { return integrityFailureCache_; }
    const std::map<std::string, ValidatedModelFile>& validatedModelFiles() const noexcept {
        return validatedModelFiles_;
    }
    const std::shared_ptr<Progress>& rootProgress() const noexcept { return rootProgress_; }
    const std::vector<VoiceInfo>& allVoices() const noexcept { return allVoices_; }
    const Handle& syncTask() const noexcept { return syncTask_; }
    const Handle& initializationTask() const noexcept { return initializationTask_; }
    const Handle& toggleTask() const noexcept { return toggleTask_; }
    const Handle& directDownloadTask() const noexcept { return directDownloadTask_; }

    // Object, start-up and stop --------------------------------------------
    concurrency::Task<void> awaitInitialization();
    void shutdown();
    void cancelDownloads() override;

    // Validation and readiness ----------------------------------------------
    std::optional<ModelFileFingerprint> modelFileFingerprint(const std::filesystem::path& url) const;
    concurrency::Task<bool> validateModelFile(std::filesystem::path url, std::string key);
    bool isValidModelFile(const std::filesystem::path& url, const std::string& key) const;
    void forgetDigestUnderWay(const std::string& key, std::uint64_t serial);
    // For a request that cannot read the manifest: whether the file at `url`
    // is the very one the store verified under `key`, in this run or an
    // earlier one (ValidatedModelFileLedger), its size, modification date
    // and file number unchanged since. Any other file, however plausible, is not.
    bool isRecordedValidFile(const std::filesystem::path& url, const std::string& key) const;
    // What a model file's size and its manifest entry decide without reading
    // the file: a verdict, or the record its digest has to match.
    std::variant<bool, ValidatedModelFile> modelFileVerdictBeforeDigest(const std::filesystem::path& url,
                                                                        const std::string& key) const;
    bool validateVoiceFileSynchronously(const std::filesystem::path& url,
                                        const std::optional<ManifestItem>& manifestItem) const;
    concurrency::Task<bool> validateVoiceFile(std::filesystem::path url, std::optional<ManifestItem> manifestItem);
    concurrency::Task<void> discardInvalidVoiceFile(std::filesystem::path url, std::string key);
    bool isSelectedStackReadyOnDisk();
    concurrency::Task<void> refreshDownloadedModels() override;
    bool isReady() override;
    concurrency::Task<bool> checkIsReady();
    concurrency::Task<bool> isWhisperBinaryReady(WhisperModel model);
    bool isWhisperCoreMLReady(const WhisperModel& model) const;
    ModelRequirementPolicy currentRequirementPolicy() const;
    void prewarmWhisperIfSelected();
    concurrency::Task<void> purgeOutdatedSupertonicAssetsIfNeeded();
    static std::string friendlyName(const std::string& key);
    concurrency::Task<void> unzip(std::filesystem::path file, std::filesystem::path destination);

    // Required-model sync ---------------------------------------------------
    concurrency::Task<void> ensureRequiredModelsReady(bool isFirstRun, std::optional<VTraceContext> context) override;
    using ModelManaging::ensureRequiredModelsReady;
    concurrency::Task<std::set<std::string>> identifyRequiredFiles();
    concurrency::Task<std::pair<std::vector<ManifestItem>, std::int64_t>> calculateItemsToDownload(
        std::set<std::string> requiredFiles);
    concurrency::Task<void> downloadFile(ManifestItem item, std::shared_ptr<Progress> progress);
    concurrency::Task<void> performModelDownloads(std::optional<ManifestItem> binItem,
                                                  std::optional<ManifestItem> coreMLItem,
                                                  std::shared_ptr<Progress> progress);
    void updateProgress(double fraction, std::int64_t completed, std::int64_t total);
    void handleNetworkChange(NetworkPathStatus status);

    // Core ML encoder assets ------------------------------------------------
    concurrency::Task<void> extractCoreMLAsset(std::filesystem::path zipURL);
    concurrency::Task<std::pair<std::optional<ManifestItem>, bool>> manageCoreMLAsset(WhisperModel model);
    void ensureDirectories();
    void handleCoreMLToggle(bool enabled);
    void handleSelectedWhisperModelChange();
    concurrency::Task<void> setCoreMLPathEnabled(bool enabled, std::string modelID);

    // Voices --------------------------------------------------------------
    concurrency::Task<void> fetchVoiceIndex() override;
    concurrency::Task<void> loadVoices();
    void filterVoices(const std::string& query, const std::optional<std::string>& language) override;
    concurrency::Task<void> ensureModelParams(VoiceInfo voice) override;
    concurrency::Task<void> downloadVoice(VoiceInfo voice, std::shared_ptr<Progress> parentProgress,
                                          std::int64_t units) override;

    // On-demand downloads ---------------------------------------------------
    concurrency::Task<void> ensureWhisperModel(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                               std::int64_t units) override;
    concurrency::Task<void> ensureParakeetModels();

    // Manifest ----------------------------------------------------------------
    concurrency::Task<void> fetchManifestIfNeeded();
    concurrency::Task<void> refreshManifest();

    // "ModelManager.NetworkMonitor": where the path monitor's updates come from.
    static constexpr std::string_view monitorQueueLabel = "ModelManager.NetworkMonitor";

private:
    struct Token {};

public:
    ModelManager(Token, Options options);

private:
    void start(bool enableNetworkMonitoring);
    std::shared_ptr<ModelDownloading> currentDownloader();
    // The entry's size, when a file can have it; a negative size or one no
    // disk holds fails with a ModelError naming the path.
    static std::int64_t checkedSize(const ManifestItem& item);
    // Keeps the folder's ledger of verified files in step with a record
    // added (or, with none, one removed) under `key`; a ledger that cannot
    // be written is logged and costs only a later offline request.
    concurrency::Task<void> updateLedger(std::string key, std::optional<ValidatedModelFile> record);
    // modelFileFingerprint with its file-status calls on the I/O executor.
    concurrency::Task<std::optional<ModelFileFingerprint>> modelFileFingerprintOffMain(std::filesystem::path url) const;
    std::variant<bool, ValidatedModelFile> verdictBeforeDigest(const std::optional<ModelFileFingerprint>& fingerprint,
                                                               const std::string& key) const;
    // isSelectedStackReadyOnDisk with the required files' fingerprints taken
    // on the I/O executor first, so the main actor makes no file-status call.
    concurrency::Task<bool> selectedStackReadyOnDiskOffMain();
    concurrency::Task<ModelState> stateFromDiskOffMain();
    void setupInitializationTask();
    bool shouldSkipLiveEncoderAlignment() const;
    void setupWhisperEncoderAlignmentObservers();
    bool coreMLAvailable() const;
    FileManagerProviding& fileManager() const;

    void setIsDownloading(bool value);
    // Waits, without spinning, until the download reservation is free; false
    // when the calling task was cancelled first (nothing touched then).
    concurrency::Task<bool> waitForFreeReservation();
    // Returns the manager's current state from the disk: ready or missing.
    ModelState stateFromDisk();
    std::optional<ManifestItem> manifestEntry(const std::string& key) const;
    void installRootProgress(std::shared_ptr<Progress> progress);
    void attachProgressObserver(const std::shared_ptr<Progress>& progress);

    concurrency::Task<void> syncBody(std::string traceID);
    concurrency::Task<void> performBatchDownloads(std::vector<ManifestItem> items, std::int64_t totalBytes);
    concurrency::Task<void> handleAllModelsUpToDate(VTraceSpan mainSpan);
    concurrency::Task<void> handleSyncError(std::exception_ptr error, VTraceSpan mainSpan);

    concurrency::Task<void> replaceManifestFromNetwork();
    // fetchManifestIfNeeded, its failure returned rather than thrown (none
    // when it worked or was not needed); a cancellation still ends the caller.
    concurrency::Task<std::exception_ptr> tryFetchManifestIfNeeded();
    // Throws ModelError::insufficientSpace when the models folder's volume
    // has less room than the disk-space policy asks for these items. The
    // check is never skipped: when the probe has no answer for the folder
    // (not made yet), the nearest folder above it that it answers for
    // stands in; with no answer at all the download is refused.
    void ensureDiskSpace(const std::vector<ManifestItem>& items, std::int64_t totalBytes);
    concurrency::Task<void> runDirectDownload(std::function<concurrency::Task<void>()> operation);
    concurrency::Task<void> finishDirectDownload();
    enum class ForeignErrorWrap { networkError, unknown };
    // Publishes a failure of an on-demand download (or nothing, for a
    // cancellation); true when it was a failure.
    concurrency::Task<bool> reportDirectDownloadFailure(std::exception_ptr error, ForeignErrorWrap wrap);

    concurrency::Task<void> downloadVoiceReserved(VoiceInfo voice, std::shared_ptr<Progress> parentProgress,
                                                  std::int64_t units);
    concurrency::Task<void> ensureWhisperModelReserved(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                                       std::int64_t units);
    concurrency::Task<void> ensureParakeetModelsReserved();

    bool isEncoderFolderPresent(const std::filesystem::path& folder) const;

    concurrency::WillChangePublisher objectWillChange_;
    concurrency::Published<ModelState> state_{ModelState::initializing(), &objectWillChange_};
    concurrency::Published<bool> isDownloading_{false, &objectWillChange_};
    concurrency::Published<std::optional<std::string>> downloadingModelID_{std::nullopt, &objectWillChange_};
    concurrency::Published<double> downloadProgress_{0.0, &objectWillChange_};
    concurrency::Published<std::string> currentDownloadName_{"", &objectWillChange_};
    concurrency::Published<std::string> downloadSpeed_{"", &objectWillChange_};
    concurrency::Published<std::string> completedBytesText_{"", &objectWillChange_};
    concurrency::Published<std::vector<VoiceInfo>> availableVoices_{{}, &objectWillChange_};
    concurrency::Published<std::vector<VoiceInfo>> filteredVoices_{{}, &objectWillChange_};
    concurrency::Published<std::vector<WhisperModel>> availableWhisperModels_{WhisperModel::allModels(),
                                                                             &objectWillChange_};
    concurrency::Published<std::vector<VoiceInfo>> downloadedVoices_{{}, &objectWillChange_};
    concurrency::Published<std::vector<WhisperModel>> downloadedWhisperModels_{{}, &objectWillChange_};
    concurrency::Published<std::optional<std::string>> lastError_{std::nullopt, &objectWillChange_};
    concurrency::Published<std::optional<ModelError>> currentError_{std::nullopt, &objectWillChange_};
    concurrency::Published<bool> isSyncing_{false, &objectWillChange_};

    std::filesystem::path modelsDir_;
    std::shared_ptr<Config> config_;
    std::shared_ptr<ModelDownloading> downloader_;
    std::shared_ptr<ShellCommandProviding> shellProvider_;
    std::shared_ptr<concurrency::Clock> clock_;
    ModelDiskSpacePolicy diskSpacePolicy_;
    AvailableDiskCapacity availableDiskCapacity_;
    std::shared_ptr<ModelDownloading> providedDownloader_;
    std::optional<std::filesystem::path> providedModelsDir_;
    PresentModelSyncHUD presentModelSyncHUD_;
    Handle syncTask_;
    Handle initializationTask_;
    Handle toggleTask_;
    Handle directDownloadTask_;
    std::vector<concurrency::Subscription> cancellables_;
    std::vector<ManifestItem> manifestItems_;
    std::set<std::string> integrityFailureCache_;
    std::map<std::string, ValidatedModelFile> validatedModelFiles_;
    // The digest under way for a model file, by key, with the record it is
    // to match: a check of the same file asked for meanwhile (the page's
    // installation pass beside the launch sync) waits for that reading
    // instead of reading the same gigabytes a second time at once.
    struct DigestUnderWay {
        ValidatedModelFile record;
        concurrency::TaskHandle<std::optional<std::string>> digest;
        std::uint64_t serial = 0;
    };
    std::map<std::string, DigestUnderWay> digestsUnderWay_;
    std::uint64_t digestSerial_ = 0;
    // Voice files that passed the whole check (size, decoding, MD5) with this
    // fingerprint, under the terms they were checked against: the readiness
    // check, asked at every read, answers for an unchanged file without
    // reading it again.
    mutable std::map<std::filesystem::path, ValidatedModelFile> validatedVoiceFiles_;
    // While selectedStackReadyOnDiskOffMain's synchronous check runs: the
    // fingerprints it took off the main actor, read by modelFileFingerprint.
    using Fingerprints = std::map<std::filesystem::path, std::optional<ModelFileFingerprint>>;
    const Fingerprints* prefetchedFingerprints_ = nullptr;
    std::shared_ptr<NetworkPathMonitoring> pathMonitor_;
    std::shared_ptr<Progress> rootProgress_;
    std::int64_t lastBytesCount_ = 0;
    concurrency::Clock::Instant lastSpeedUpdateTime_;
    std::unique_ptr<ProgressObservation> progressObservation_;
    std::optional<concurrency::Clock::Instant> lastProgressUpdateTime_; // none: the distant past
    std::vector<VoiceInfo> allVoices_;
    ByteCountFormatter byteFormatter_;

    CoreMLAvailability::Predicate isCoreMLAvailable_;
    std::optional<std::filesystem::path> voiceIndexURL_;
    FileSystemActor* fileSystem_;
    // Waiters for the reservation, woken when isDownloading falls.
    std::vector<concurrency::AsyncStream<bool>::Continuation> reservationWaiters_;
};

} // namespace voxlet
