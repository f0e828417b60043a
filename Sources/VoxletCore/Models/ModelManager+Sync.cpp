#include "VoxletCore/Models/ModelManager.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Models/ModelFileDigest.hpp"
#include "VoxletCore/Models/ModelsFolderLock.hpp"
#include "VoxletCore/Models/ProgressCoalescer.hpp"
#include "VoxletCore/Models/detail/ByteCounts.hpp"
#include "VoxletCore/Models/detail/ModelManagerErrors.hpp"
#include "VoxletCore/Platform/HTTPTransfer.hpp"

#include <mutex>

namespace voxlet {

using namespace concurrency;
using voxlet::detail::startsWith;
using voxlet::detail::endsWith;
using voxlet::detail::replacingAll;
using voxlet::detail::saturatingAdd;
using voxlet::detail::voiceStylePrefix;
using voxlet::detail::ForeignError;
using voxlet::detail::isCancellationFailure;
using voxlet::detail::modelErrorFor;

namespace {

const VTraceSpan::SpanStatus successStatus = VTraceSpan::SpanStatus::success;
const VTraceSpan::SpanStatus errorStatus = VTraceSpan::SpanStatus::error;

// The file's byte count last added to the parent progress.
struct DownloadProgressTracker {
    std::int64_t lastReportedBytes = 0;
    std::mutex lock;
};

} // namespace

Task<void> ModelManager::ensureRequiredModelsReady(bool /*isFirstRun*/, std::optional<VTraceContext> context) {
    if (Constants::App::isMockingModels() || isCancelled()) {
        co_return;
    }
    auto self = shared_from_this();
    for (;;) {
        if (syncTask_) {
            // A second caller joins the running sync.
            auto running = syncTask_;
            try {
                co_await running.value();
            } catch (...) {
            }
            co_return;
        }
        if (isDownloading_.get()) {
            if (!(co_await waitForFreeReservation())) {
                co_return;
            }
            continue;
        }
        if (isCancelled()) {
            co_return;
        }
        break;
    }
    isSyncing_ = true;
    setIsDownloading(true);
    const std::string traceID = context ? context->traceID : UUID::random().uuidString();
    std::weak_ptr<ModelManager> weak = self;
    auto body = [weak, traceID]() -> Task<void> {
        auto manager = weak.lock();
        if (!manager) co_return;
        co_await manager->syncBody(traceID);
    };
    syncTask_ = spawn(MainActor::executor(), body);
    auto handle = syncTask_;
    try {
        co_await handle.value();
    } catch (...) {
    }
}

Task<void> ModelManager::syncBody(std::string traceID) {
    std::string spanName = "ModelSync";
    VTraceContext spanContext{traceID};
    auto mainSpan = co_await VTraceCollector::shared().startSpan(std::move(spanName), std::move(spanContext));
    setIsDownloading(true);
    downloadProgress_ = 0.0;
    completedBytesText_ = std::string();
    currentDownloadName_ = std::string("Checking for updates...");
    state_ = ModelState::downloading(0.0);

    std::exception_ptr failure;
    ModelsFolderLock folderLock;
    try {
        // A sync of another process in the same folder goes first; what it
        // fetched is then found valid here and not fetched again.
        folderLock = co_await ModelsFolderLock::acquire(fileManager(), modelsDir_);
        if (manifestItems_.empty()) {
            co_await replaceManifestFromNetwork();
        }
        co_await purgeOutdatedSupertonicAssetsIfNeeded();
        auto required = co_await identifyRequiredFiles();
        auto [items, totalBytes] = co_await calculateItemsToDownload(std::move(required));
        if (items.empty()) {
            co_await handleAllModelsUpToDate(mainSpan);
        } else {
            ensureDiskSpace(items, totalBytes);
            co_await performBatchDownloads(std::move(items), totalBytes);
            co_await VTraceCollector::shared().endSpan(mainSpan, successStatus);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await handleSyncError(failure, mainSpan);
    }
    folderLock.release();
    syncTask_ = Handle();
    isSyncing_ = false;
}

Task<std::set<std::string>> ModelManager::identifyRequiredFiles() {
    const auto policy = currentRequirementPolicy();
    const auto paths = policy.requiredOnDiskPaths();
    std::set<std::string> required(paths.begin(), paths.end());
    if (policy.includeWhisperCoreML && policy.whisperModel) {
        const auto archive = replacingAll(policy.whisperModel->filename, ".bin", "-encoder.mlmodelc.zip");
        const auto active = modelsDir_ / std::filesystem::path(archive).replace_extension();
        if (!isEncoderFolderPresent(active) && !isEncoderFolderPresent(active.string() + ".disabled")) {
            required.insert(archive);
        }
    }
    co_return required;
}

Task<std::pair<std::vector<ManifestItem>, std::int64_t>> ModelManager::calculateItemsToDownload(
    std::set<std::string> requiredFiles) {
    auto self = shared_from_this();
    std::vector<ManifestItem> items;
    std::int64_t totalBytes = 0;
    std::vector<std::string> missing;
    for (const auto& path : requiredFiles) {
        const auto url = modelsDir_ / path;
        const auto entry = manifestEntry(path);
        if (!entry) {
            missing.push_back(path);
            continue;
        }
        if (entry->isDir.wrappedValue) continue;
        const bool isVoice = startsWith(path, voiceStylePrefix);
        bool valid = false;
        if (isVoice) {
            valid = co_await validateVoiceFile(url, entry);
        } else {
            valid = co_await validateModelFile(url, path);
        }
        if (valid) {
            if (endsWith(entry->path, ".mlmodelc.zip")) {
                co_await extractCoreMLAsset(url);
            }
            continue;
        }
        if (isVoice) {
            co_await discardInvalidVoiceFile(url, path);
        }
        // Entries are written under their required path, so a file listed
        // in another letter case lands where the catalogue looks for it
        // (downloadFile asks the host for the manifest's spelling).
        auto fetch = *entry;
        fetch.path = path;
        totalBytes = saturatingAdd(totalBytes, checkedSize(fetch));
        items.push_back(fetch);
    }
    if (!missing.empty()) {
        std::string firstPaths = "[";
        for (std::size_t i = 0; i < manifestItems_.size() && i < 5; ++i) {
            if (i > 0) firstPaths += ", ";
            firstPaths += "\"" + manifestItems_[i].path + "\"";
        }
        firstPaths += "]";
        VLog::shared()->error("ModelManager: Missing " + std::to_string(missing.size()) +
                              " files in manifest. Manifest count: " + std::to_string(manifestItems_.size()) +
                              ". First 5 manifest paths: " + firstPaths);
        std::string joined;
        for (const auto& path : missing) {
            if (!joined.empty()) joined += ", ";
            joined += path;
        }
        throw ModelError::unknown("Missing: " + joined);
    }
    co_return std::make_pair(std::move(items), totalBytes);
}

void ModelManager::attachProgressObserver(const std::shared_ptr<Progress>& progress) {
    std::weak_ptr<ModelManager> weak = weak_from_this();
    const Progress* observed = progress.get();
    // The transfer's thread changes the progress with every buffer; the main
    // actor hears of it about 30 times a second, with the newest values,
    // and always of the last ones.
    auto pending = std::make_shared<ProgressCoalescer>();
    progressObservation_ = progress->observeFractionCompleted([weak, observed, pending](const Progress& changed) {
        if (!pending->offer({changed.fractionCompleted(), changed.completedUnitCount(), changed.totalUnitCount()})) {
            return;
        }
        auto hop = [weak, observed, pending]() -> Task<void> {
            const auto values = pending->take();
            auto self = weak.lock();
            if (!self || !self->isDownloading_.get() || self->rootProgress_.get() != observed) co_return;
            self->state_ = ModelState::downloading(values.fraction);
            self->updateProgress(values.fraction, values.completed, values.total);
        };
        spawn(MainActor::executor(), hop);
    });
}

void ModelManager::installRootProgress(std::shared_ptr<Progress> progress) {
    rootProgress_ = std::move(progress);
    lastBytesCount_ = 0;
    lastSpeedUpdateTime_ = clock_->now();
    attachProgressObserver(rootProgress_);
}

Task<void> ModelManager::performBatchDownloads(std::vector<ManifestItem> items, std::int64_t totalBytes) {
    auto self = shared_from_this();
    VLog::shared()->info("ModelManager: Starting batch download of " + std::to_string(items.size()) + " items (" +
                         byteFormatter_.string(totalBytes) + " total)...");
    state_ = ModelState::downloading(0.0);
    rootProgress_ = Progress::make(totalBytes);
    lastBytesCount_ = 0;
    lastSpeedUpdateTime_ = clock_->now();
    if (config_->hasCompletedSetup.get()) {
        presentModelSyncHUD_(HUDEvent::downloadStarted, std::nullopt);
    }
    attachProgressObserver(rootProgress_);
    for (const auto& item : items) {
        if (item.isDir.wrappedValue) continue;
        currentDownloadName_ = "Installing " + friendlyName(item.path) + "...";
        VLog::shared()->info("ModelManager: Downloading " + item.path + " (" +
                             byteFormatter_.string(item.size.wrappedValue) + ")...");
        if (rootProgress_) {
            co_await downloadFile(item, rootProgress_);
        }
        if (endsWith(item.path, ".mlmodelc.zip")) {
            currentDownloadName_ = std::string("Optimizing for CPU...");
            const auto archive = modelsDir_ / item.path;
            co_await extractCoreMLAsset(archive);
        }
    }
    VLog::shared()->info("ModelManager: Batch download and installation complete.");
    co_await refreshDownloadedModels();
    prewarmWhisperIfSelected();
    auto finished = co_await stateFromDiskOffMain();
    state_ = std::move(finished);
    downloadProgress_ = 1.0;
    setIsDownloading(false);
    if (config_->hasCompletedSetup.get()) {
        presentModelSyncHUD_(HUDEvent::downloadCompleted, std::nullopt);
    }
}

Task<void> ModelManager::downloadFile(ManifestItem item, std::shared_ptr<Progress> progress) {
    auto self = shared_from_this();
    const std::int64_t size = checkedSize(item);
    const auto destination = modelsDir_ / item.path;
    // The host knows the file by the manifest's spelling of its path, which
    // may differ in letter case from the catalogue's path it is written to.
    const auto listed = manifestEntry(item.path);
    const std::string key = listed ? listed->path : item.path;
    auto tracker = std::make_shared<DownloadProgressTracker>();
    const auto expected = item.md5();
    DownloadOptions options(size, item.etag(), integrityFailureCache_.count(item.path) != 0, expected);
    ModelDownloading::ProgressHandler onProgress = [tracker, progress](std::int64_t bytes) {
        std::int64_t delta;
        {
            std::lock_guard lock(tracker->lock);
            delta = bytes - tracker->lastReportedBytes;
            tracker->lastReportedBytes = bytes;
        }
        if (progress) progress->addCompletedUnitCount(delta);
    };
    // Held for the whole download: a downloader replaced meanwhile lives on
    // until this download is done with it.
    const std::shared_ptr<ModelDownloading> transfer = currentDownloader();
    try {
        co_await transfer->downloadFile(key, destination, options, onProgress);
    } catch (const ModelError& error) {
        if (error.kind() == ModelError::Kind::integrityFailure && error.text() == key) {
            integrityFailureCache_.insert(item.path);
            throw ModelError::integrityFailure(item.path);
        }
        throw;
    }
    auto removeIgnoringFailure = [this](std::filesystem::path path) -> Task<void> {
        try {
            co_await fileSystem_->removeItem(std::move(path));
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
    };
    if (size > 0) {
        const auto written = fileSystem_->getFileSize(destination);
        if (!written || *written != size) {
            VLog::shared()->error("ModelManager: Size mismatch for " + item.path + ". Removing invalid file.");
            co_await removeIgnoringFailure(destination);
            integrityFailureCache_.insert(item.path);
            throw ModelError::integrityFailure(item.path);
        }
    }
    if (!expected) {
        integrityFailureCache_.erase(item.path);
        co_return;
    }
    // A downloader that checked the digest of the bytes it wrote has done
    // what a second reading of the file would do.
    if (!transfer->verifiesDigest()) {
        const auto digest = co_await ModelFileDigest::calculateMD5(destination, fileManager());
        if (!digest || *digest != *expected) {
            VLog::shared()->error("ModelManager: MD5 mismatch for " + item.path +
                                  ". Deleting corrupted file and caching failure.");
            co_await removeIgnoringFailure(destination);
            integrityFailureCache_.insert(item.path);
            throw ModelError::integrityFailure(item.path);
        }
    }
    if (const auto fingerprint = co_await modelFileFingerprintOffMain(destination)) {
        const ValidatedModelFile record{*expected, *fingerprint};
        validatedModelFiles_[item.path] = record;
        co_await updateLedger(item.path, record);
    }
    integrityFailureCache_.erase(item.path);
}

Task<void> ModelManager::performModelDownloads(std::optional<ManifestItem> binItem,
                                               std::optional<ManifestItem> coreMLItem,
                                               std::shared_ptr<Progress> progress) {
    auto self = shared_from_this();
    if (binItem) {
        currentDownloadName_ = std::string("Whisper Model");
        co_await downloadFile(*binItem, progress);
    }
    if (coreMLItem) {
        currentDownloadName_ = std::string("Whisper Core ML Accelerator");
        co_await downloadFile(*coreMLItem, progress);
        const auto archive = modelsDir_ / coreMLItem->path;
        co_await extractCoreMLAsset(archive);
    }
}

void ModelManager::updateProgress(double fraction, std::int64_t completed, std::int64_t total) {
    const auto now = clock_->now();
    if (lastProgressUpdateTime_ && now - *lastProgressUpdateTime_ < std::chrono::milliseconds(50) && fraction < 1.0) {
        return;
    }
    lastProgressUpdateTime_ = now;
    downloadProgress_ = fraction;
    completedBytesText_ = byteFormatter_.string(completed) + " of " + byteFormatter_.string(total);
    const auto elapsed = std::chrono::duration<double>(now - lastSpeedUpdateTime_).count();
    if (elapsed >= 1.0) {
        const auto rate = static_cast<std::int64_t>(static_cast<double>(completed - lastBytesCount_) / elapsed);
        downloadSpeed_ = byteFormatter_.string(rate) + "/s";
        lastBytesCount_ = completed;
        lastSpeedUpdateTime_ = now;
    }
}

Task<void> ModelManager::handleAllModelsUpToDate(VTraceSpan mainSpan) {
    auto self = shared_from_this();
    co_await refreshDownloadedModels();
    prewarmWhisperIfSelected();
    auto upToDate = co_await stateFromDiskOffMain();
    downloadProgress_ = 1.0;
    setIsDownloading(false);
    state_ = std::move(upToDate);
    co_await VTraceCollector::shared().endSpan(mainSpan, successStatus);
}

Task<void> ModelManager::handleSyncError(std::exception_ptr error, VTraceSpan mainSpan) {
    auto self = shared_from_this();
    if (isCancellationFailure(error)) {
        auto onDisk = co_await stateFromDiskOffMain();
        setIsDownloading(false);
        state_ = std::move(onDisk);
        co_return;
    }
    const std::string received = errorDescription(error);
    VLog::shared()->error("ModelManager: Sync failed: " + received);
    co_await refreshDownloadedModels();
    const ModelError published = modelErrorFor(error, ForeignError::networkFromTransport);
    currentError_ = published;
    lastError_ = received;
    setIsDownloading(false);
    state_ = ModelState::error(published);
    if (config_->hasCompletedSetup.get()) {
        presentModelSyncHUD_(HUDEvent::error, std::nullopt);
    }
    co_await VTraceCollector::shared().endSpan(mainSpan, errorStatus);
}

void ModelManager::handleNetworkChange(NetworkPathStatus status) {
    if (Constants::App::isRunningTests() && config_->isMockModeEnabled.get()) {
        return;
    }
    if (status == NetworkPathStatus::satisfied) {
        const auto* error = state_.get().modelError();
        const bool networkError = error && error->kind() == ModelError::Kind::networkError;
        if (networkError || state_.get().kind() == ModelState::Kind::missing) {
            std::weak_ptr<ModelManager> weak = weak_from_this();
            auto retry = [weak]() -> Task<void> {
                std::shared_ptr<concurrency::Clock> clock;
                if (auto self = weak.lock()) clock = self->clock_;
                if (!clock) co_return;
                const std::chrono::seconds pause(2);
                co_await clock->sleep(pause);
                if (auto self = weak.lock()) {
                    std::optional<VTraceContext> noContext;
                    co_await self->ensureRequiredModelsReady(false, std::move(noContext));
                }
            };
            spawn(MainActor::executor(), retry);
        }
        return;
    }
    if (status == NetworkPathStatus::unsatisfied) {
        if (!isSyncing_.get()) return;
        cancelDownloads();
        const auto lost = ModelError::networkError("Internet connection lost");
        currentError_ = lost;
        lastError_ = std::string("Internet connection lost");
        state_ = ModelState::error(lost);
    }
}

} // namespace voxlet
