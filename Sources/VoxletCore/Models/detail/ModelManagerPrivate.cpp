#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelSourceChoice.hpp"
#include "VoxletCore/Models/WhisperPrewarmer.hpp"
#include "VoxletCore/Platform/NetlinkPathMonitor.hpp"
#include "VoxletCore/Platform/RealShellCommandProvider.hpp"

#include <utility>

namespace voxlet {

using namespace concurrency;

ModelManagerPrivate::ModelManagerPrivate(ModelManager::Options options)
    : settings(std::move(options.config)),
      modelsDir(options.modelsDir ? *options.modelsDir : settings.modelsDir()),
      isRunningTests(options.isRunningTests),
      fileSystem(options.fileSystem ? *options.fileSystem : FileSystemActor::shared()),
      clock(std::move(options.clock)), catalogue(*this), validation(*this), coreML(*this),
      downloads(*this, options.diskSpacePolicy, std::move(options.availableDiskCapacity),
                std::move(options.presentModelSyncHUD)),
      voices(*this, std::move(options.voiceIndexURL)), shellProvider_(std::move(options.shellProvider)),
      isCoreMLAvailable_(std::move(options.isCoreMLAvailable)), providedDownloader_(std::move(options.downloader)),
      providedModelsDir_(std::move(options.modelsDir)), pathMonitor_(std::move(options.pathMonitor)) {
    if (!shellProvider_) {
        shellProvider_ = std::make_shared<RealShellCommandProvider>();
    }
    if (!pathMonitor_) {
        pathMonitor_ = std::make_shared<NetlinkPathMonitor>();
    }
    if (!isCoreMLAvailable_) {
        isCoreMLAvailable_ = CoreMLAvailability::systemPredicate();
    }
}

ModelManagerPrivate::~ModelManagerPrivate() {
    if (pathMonitor_) {
        pathMonitor_->cancel();
    }
}

FileManagerProviding& ModelManagerPrivate::fileManager() const { return fileSystem.fileManager(); }

bool ModelManagerPrivate::coreMLAvailable() const { return isCoreMLAvailable_ && isCoreMLAvailable_(); }

bool ModelManagerPrivate::isMockingModels() { return Constants::App::isMockingModels(); }

std::shared_ptr<ModelDownloading> ModelManagerPrivate::currentDownloader() {
    if (!downloader_ && providedDownloader_) {
        downloader_ = providedDownloader_;
    } else if (!downloader_) {
        auto live = LiveModelSource::make(settings.modelsBaseURL(), isRunningTests, modelsDir, settings.publishersURL());
        downloader_ = std::move(live.source);
        sourceInForce_ = live.choice.summary();
    }
    return downloader_;
}

std::string ModelManagerPrivate::sourceInForce() {
    const auto source = currentDownloader();
    return sourceInForce_.empty() ? source->sourceDescription() : sourceInForce_;
}

void ModelManagerPrivate::start(std::weak_ptr<void> owner, bool enableNetworkMonitoring) {
    owner_ = std::move(owner);
    if (enableNetworkMonitoring) {
        // On the monitor's own thread: touch nothing, hop to the main actor.
        pathMonitor_->setPathUpdateHandler([weak = owner_, this](NetworkPathStatus status) {
            auto forward = [weak, this, status]() -> Task<void> {
                if (auto alive = weak.lock()) {
                    downloads.handleNetworkChange(status);
                }
                co_return;
            };
            spawn(MainActor::executor(), forward);
        });
        pathMonitor_->start();
    }
    ensureDirectories();
    published.state = ModelState::initializing();
    setupInitializationTask();
    setupWhisperEncoderAlignmentObservers();
}

void ModelManagerPrivate::ensureDirectories() {
    // Made one component at a time below the models folder: a folder link
    // there is left alone (and a download into it refused), never followed.
    const std::filesystem::path folders[] = {
        "models/supertonic/voice_styles",
        "models/supertonic/onnx",
        "models/parakeet",
        "models/whisper",
    };
    for (const auto& folder : folders) {
        try {
            fileManager().createFoldersWithoutLinks(modelsDir, folder);
        } catch (const std::exception& error) {
            vlog(VLogLevel::warning, "{}", "ModelManager: Could not make " + folder.string() + ": " + error.what());
        }
    }
}

Task<void> ModelManagerPrivate::awaitInitialization() {
    if (initializationTask_) {
        auto task = initializationTask_;
        try {
            co_await task.value();
        } catch (...) {
        }
    }
}

void ModelManagerPrivate::cancelDownloads() {
    downloads.cancelSync();
    coreML.cancelToggle();
    downloads.cancelDirectDownload();
    downloads.cancelRootProgress();
}

void ModelManagerPrivate::shutdown() {
    cancelDownloads();
    if (initializationTask_) {
        initializationTask_.cancel();
        initializationTask_ = Handle();
    }
    downloads.endSync();
    coreML.endToggle();
    downloads.endProgress();
    if (whisperPrewarmer_) {
        whisperPrewarmer_->stop();
    }
    pathMonitor_->cancel();
}

void ModelManagerPrivate::prewarmWhisperIfSelected() {
    if (catalogue.currentRequirementPolicy().engine == TranscriptionEngineType::whisper && whisperPrewarmer_) {
        whisperPrewarmer_->prewarm(settings.selectedWhisperModel(), settings.config(), std::nullopt);
    }
}

bool ModelManagerPrivate::shouldSkipLiveEncoderAlignment() const {
    if (!isRunningTests) {
        return false;
    }
    return isMockingModels() || settings.isMockModeEnabled();
}

void ModelManagerPrivate::setupInitializationTask() {
    auto body = [weak = owner_, this]() -> Task<void> {
        auto alive = weak.lock();
        if (!alive) co_return;
        co_await initialize();
    };
    initializationTask_ = spawn(MainActor::executor(), body);
}

Task<void> ModelManagerPrivate::initialize() {
    vlog(VLogLevel::debug, "ModelManager: Starting initialization task...");
    if (isMockingModels()) {
        vlog(VLogLevel::debug, "ModelManager: Mock mode active, setting ready.");
        published.availableVoices = std::vector<VoiceInfo>{VoiceInfo("F1"), VoiceInfo("M1")};
        published.filteredVoices = published.availableVoices.get();
        published.downloadedVoices = published.availableVoices.get();
        if (!published.availableWhisperModels.get().empty()) {
            published.downloadedWhisperModels = std::vector<WhisperModel>{published.availableWhisperModels.get().front()};
        }
        published.state = ModelState::ready();
        co_return;
    }
    if (isRunningTests && settings.isMockModeEnabled() && providedModelsDir_) {
        vlog(VLogLevel::debug, "ModelManager: Test mock mode with isolated modelsDir; skipping networked initialization.");
        co_await voices.fetchVoiceIndex();
        co_await voices.loadVoices();
        published.state = ModelState::ready();
        if (onVoicesLoaded_) onVoicesLoaded_();
        co_return;
    }
    if (isRunningTests && !providedDownloader_ && !providedModelsDir_) {
        vlog(VLogLevel::debug, "ModelManager: General test mode, skipping initialization.");
        published.state = ModelState::ready();
        if (onVoicesLoaded_) onVoicesLoaded_();
        co_return;
    }
    vlog(VLogLevel::debug, "ModelManager: Fetching voice index...");
    co_await voices.fetchVoiceIndex();
    vlog(VLogLevel::debug, "ModelManager: Loading voices...");
    co_await voices.loadVoices();
    if (coreMLAvailable()) {
        vlog(VLogLevel::debug, "ModelManager: Setting CoreML paths for selected model...");
        const bool enabled = settings.enableCoreML();
        std::string modelID = settings.selectedWhisperModel();
        co_await coreML.setCoreMLPathEnabled(enabled, std::move(modelID));
    }
    vlog(VLogLevel::debug, "ModelManager: Refreshing downloaded models...");
    co_await validation.refreshDownloadedModels();
    if (downloads.syncTask()) {
        vlog(VLogLevel::debug, "ModelManager: Waiting for existing sync task...");
        auto sync = downloads.syncTask();
        try {
            co_await sync.value();
        } catch (...) {
        }
        co_await validation.refreshDownloadedModels();
    }
    if (co_await validation.selectedStackReadyOnDiskOffMain()) {
        vlog(VLogLevel::debug, "ModelManager: All models ready.");
        published.state = ModelState::ready();
    } else {
        vlog(VLogLevel::debug, "ModelManager: Some models missing.");
        published.state = ModelState::missing({});
    }
    if (onVoicesLoaded_) onVoicesLoaded_();
    vlog(VLogLevel::debug, "ModelManager: Initialization task complete.");
}

void ModelManagerPrivate::setupWhisperEncoderAlignmentObservers() {
    cancellables_.push_back(settings.onEnableCoreMLChange([weak = owner_, this](bool enabled) {
        auto alive = weak.lock();
        if (!alive || shouldSkipLiveEncoderAlignment()) return;
        auto toggle = [weak, this, enabled]() -> Task<void> {
            if (auto stillAlive = weak.lock()) coreML.handleCoreMLToggle(enabled);
            co_return;
        };
        spawn(MainActor::executor(), toggle);
    }));
    auto lastModel = std::make_shared<std::optional<std::string>>();
    cancellables_.push_back(
        settings.onSelectedWhisperModelChange([weak = owner_, this, lastModel](const std::string& model) {
            // Repeats of the value delivered just before are dropped.
            if (*lastModel && **lastModel == model) return;
            *lastModel = model;
            auto alive = weak.lock();
            if (!alive || shouldSkipLiveEncoderAlignment()) return;
            auto change = [weak, this]() -> Task<void> {
                if (auto stillAlive = weak.lock()) coreML.handleSelectedWhisperModelChange();
                co_return;
            };
            spawn(MainActor::executor(), change);
        }));
}

} // namespace voxlet
