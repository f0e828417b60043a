#include "VoxletCore/Models/ModelManager.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Platform/NetlinkPathMonitor.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"
#include "VoxletCore/Models/WhisperPrewarmer.hpp"

namespace voxlet {

using namespace concurrency;

std::shared_ptr<ModelManager> ModelManager::make(Options options) {
    const bool enableNetworkMonitoring = options.enableNetworkMonitoring;
    auto manager = std::make_shared<ModelManager>(Token{}, std::move(options));
    manager->start(enableNetworkMonitoring);
    return manager;
}

ModelManager::ModelManager(Token, Options options)
    : modelsDir_(options.modelsDir ? *options.modelsDir : options.config->modelsDir()),
      config_(std::move(options.config)), shellProvider_(options.shellProvider),
      clock_(std::move(options.clock)), diskSpacePolicy_(options.diskSpacePolicy),
      availableDiskCapacity_(std::move(options.availableDiskCapacity)), providedDownloader_(options.downloader),
      providedModelsDir_(options.modelsDir), presentModelSyncHUD_(std::move(options.presentModelSyncHUD)),
      pathMonitor_(std::move(options.pathMonitor)), lastSpeedUpdateTime_(clock_->now()),
      isCoreMLAvailable_(std::move(options.isCoreMLAvailable)), voiceIndexURL_(std::move(options.voiceIndexURL)),
      fileSystem_(options.fileSystem ? options.fileSystem : &FileSystemActor::shared()) {
    if (!shellProvider_) {
        shellProvider_ = std::make_shared<RealShellCommandProvider>();
    }
    if (!pathMonitor_) {
        pathMonitor_ = std::make_shared<NetlinkPathMonitor>();
    }
    if (!isCoreMLAvailable_) {
        isCoreMLAvailable_ = CoreMLAvailability::systemPredicate();
    }
    if (!availableDiskCapacity_) {
        // The free space of the folder's volume, from any thread.
        FileSystemActor* fileSystem = fileSystem_;
        availableDiskCapacity_ = [fileSystem](const std::filesystem::path& url) -> std::optional<std::int64_t> {
            try {
                return fileSystem->fileManager().attributesOfFileSystem(url.string()).systemFreeSize;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    if (!presentModelSyncHUD_) {
        presentModelSyncHUD_ = [](HUDEvent, std::optional<std::string>) {};
    }
}

ModelManager::~ModelManager() {
    if (pathMonitor_) {
        pathMonitor_->cancel();
    }
}

FileManagerProviding& ModelManager::fileManager() const { return fileSystem_->fileManager(); }

bool ModelManager::coreMLAvailable() const { return isCoreMLAvailable_ && isCoreMLAvailable_(); }

void ModelManager::start(bool enableNetworkMonitoring) {
    if (enableNetworkMonitoring) {
        std::weak_ptr<ModelManager> weak = weak_from_this();
        // On the monitor's own thread: touch nothing, hop to the main actor.
        pathMonitor_->setPathUpdateHandler([weak](NetworkPathStatus status) {
            auto forward = [weak, status]() -> Task<void> {
                if (auto self = weak.lock()) {
                    self->handleNetworkChange(status);
                }
                co_return;
            };
            spawn(MainActor::executor(), forward);
        });
        pathMonitor_->start();
    }
    ensureDirectories();
    state_ = ModelState::initializing();
    setupInitializationTask();
    setupWhisperEncoderAlignmentObservers();
}

std::shared_ptr<ModelDownloading> ModelManager::currentDownloader() {
    if (!downloader_) {
        downloader_ = providedDownloader_ ? providedDownloader_ : std::shared_ptr<ModelDownloading>(HTTPModelDownloader::live());
    }
    return downloader_;
}

void ModelManager::setIsDownloading(bool value) {
    const bool previous = isDownloading_.get();
    isDownloading_ = value;
    if (previous != value) {
        objectWillChange_.send();
    }
    if (!value) {
        // Everyone waiting looks again; the first to run takes the flag.
        auto waiters = std::move(reservationWaiters_);
        reservationWaiters_.clear();
        for (const auto& waiter : waiters) {
            waiter.yield(true);
            waiter.finish();
        }
    }
}

Task<bool> ModelManager::waitForFreeReservation() {
    auto self = shared_from_this();
    for (;;) {
        if (isCancelled()) {
            co_return false;
        }
        if (!isDownloading_.get()) {
            co_return true;
        }
        // Sleep until the flag falls (or this task is cancelled: the stream
        // then ends at once).
        auto [wake, continuation] = AsyncStream<bool>::makeStream();
        reservationWaiters_.push_back(continuation);
        co_await wake.next();
    }
}

ModelState ModelManager::stateFromDisk() {
    return isSelectedStackReadyOnDisk() ? ModelState::ready() : ModelState::missing({});
}

std::optional<ManifestItem> ModelManager::manifestEntry(const std::string& key) const {
    for (const auto& item : manifestItems_) {
        if (item.path.size() == key.size() &&
            std::equal(item.path.begin(), item.path.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return item;
        }
    }
    return std::nullopt;
}

Task<void> ModelManager::awaitInitialization() {
    if (initializationTask_) {
        auto task = initializationTask_;
        try {
            co_await task.value();
        } catch (...) {
        }
    }
}

void ModelManager::cancelDownloads() {
    if (syncTask_) syncTask_.cancel();
    if (toggleTask_) toggleTask_.cancel();
    if (directDownloadTask_) directDownloadTask_.cancel();
    if (rootProgress_) rootProgress_->cancel();
}

void ModelManager::shutdown() {
    cancelDownloads();
    if (initializationTask_) {
        initializationTask_.cancel();
        initializationTask_ = Handle();
    }
    if (syncTask_) {
        syncTask_.cancel();
        syncTask_ = Handle();
    }
    if (toggleTask_) {
        toggleTask_.cancel();
        toggleTask_ = Handle();
    }
    rootProgress_.reset();
    if (progressObservation_) {
        progressObservation_->invalidate();
        progressObservation_.reset();
    }
    if (whisperPrewarmer) {
        whisperPrewarmer->stop();
    }
    pathMonitor_->cancel();
}

bool ModelManager::shouldSkipLiveEncoderAlignment() const {
    if (!Constants::App::isRunningTests()) {
        return false;
    }
    return Constants::App::isMockingModels() || config_->isMockModeEnabled.get();
}

void ModelManager::setupInitializationTask() {
    std::weak_ptr<ModelManager> weak = weak_from_this();
    auto body = [weak]() -> Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        VLog::shared()->debug("ModelManager: Starting initialization task...");
        if (Constants::App::isMockingModels()) {
            VLog::shared()->debug("ModelManager: Mock mode active, setting ready.");
            self->availableVoices_ = std::vector<VoiceInfo>{VoiceInfo("F1"), VoiceInfo("M1")};
            self->filteredVoices_ = self->availableVoices_.get();
            self->downloadedVoices_ = self->availableVoices_.get();
            if (!self->availableWhisperModels_.get().empty()) {
                self->downloadedWhisperModels_ = std::vector<WhisperModel>{self->availableWhisperModels_.get().front()};
            }
            self->state_ = ModelState::ready();
            co_return;
        }
        const bool runningTests = Constants::App::isRunningTests();
        if (runningTests && self->config_->isMockModeEnabled.get() && self->providedModelsDir_) {
            VLog::shared()->debug(
                "ModelManager: Test mock mode with isolated modelsDir; skipping networked initialization.");
            co_await self->fetchVoiceIndex();
            co_await self->loadVoices();
            self->state_ = ModelState::ready();
            if (self->onVoicesLoaded) self->onVoicesLoaded();
            co_return;
        }
        if (runningTests && !self->providedDownloader_ && !self->providedModelsDir_) {
            VLog::shared()->debug("ModelManager: General test mode, skipping initialization.");
            self->state_ = ModelState::ready();
            if (self->onVoicesLoaded) self->onVoicesLoaded();
            co_return;
        }
        VLog::shared()->debug("ModelManager: Fetching voice index...");
        co_await self->fetchVoiceIndex();
        VLog::shared()->debug("ModelManager: Loading voices...");
        co_await self->loadVoices();
        if (self->coreMLAvailable()) {
            VLog::shared()->debug("ModelManager: Setting CoreML paths for selected model...");
            const bool enabled = self->config_->enableCoreML.get();
            std::string modelID = self->config_->selectedWhisperModel.get();
            co_await self->setCoreMLPathEnabled(enabled, std::move(modelID));
        }
        VLog::shared()->debug("ModelManager: Refreshing downloaded models...");
        co_await self->refreshDownloadedModels();
        if (self->syncTask_) {
            VLog::shared()->debug("ModelManager: Waiting for existing sync task...");
            auto sync = self->syncTask_;
            try {
                co_await sync.value();
            } catch (...) {
            }
            co_await self->refreshDownloadedModels();
        }
        if (co_await self->selectedStackReadyOnDiskOffMain()) {
            VLog::shared()->debug("ModelManager: All models ready.");
            self->state_ = ModelState::ready();
        } else {
            VLog::shared()->debug("ModelManager: Some models missing.");
            self->state_ = ModelState::missing({});
        }
        if (self->onVoicesLoaded) self->onVoicesLoaded();
        VLog::shared()->debug("ModelManager: Initialization task complete.");
    };
    initializationTask_ = spawn(MainActor::executor(), body);
}

void ModelManager::setupWhisperEncoderAlignmentObservers() {
    std::weak_ptr<ModelManager> weak = weak_from_this();
    auto coreMLFirst = std::make_shared<bool>(true);
    cancellables_.push_back(config_->enableCoreML.subscribe([weak, coreMLFirst](const bool& enabled) {
        if (std::exchange(*coreMLFirst, false)) return; // the value current at subscription
        auto self = weak.lock();
        if (!self || self->shouldSkipLiveEncoderAlignment()) return;
        auto toggle = [weak, enabled]() -> Task<void> {
            if (auto manager = weak.lock()) manager->handleCoreMLToggle(enabled);
            co_return;
        };
        spawn(MainActor::executor(), toggle);
    }));
    auto lastModel = std::make_shared<std::optional<std::string>>();
    auto modelFirst = std::make_shared<bool>(true);
    cancellables_.push_back(
        config_->selectedWhisperModel.subscribe([weak, lastModel, modelFirst](const std::string& model) {
            if (std::exchange(*modelFirst, false)) return;
            // Repeats of the value delivered just before are dropped.
            if (*lastModel && **lastModel == model) return;
            *lastModel = model;
            auto self = weak.lock();
            if (!self || self->shouldSkipLiveEncoderAlignment()) return;
            auto change = [weak]() -> Task<void> {
                if (auto manager = weak.lock()) manager->handleSelectedWhisperModelChange();
                co_return;
            };
            spawn(MainActor::executor(), change);
        }));
}

} // namespace voxlet
