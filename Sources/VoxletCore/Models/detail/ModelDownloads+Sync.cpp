/*
 * Brings the models folder in line with the current requirement policy. ensureRequiredModelsReady
 * lets one sync run at a time and spawns syncBody, which loads the manifest, works out the
 * required paths, keeps the files that validate and downloads the rest as one batch. The sync
 * shares the isDownloading flag with the direct downloads, and syncTask_ marks a running sync that
 * later callers join. Errors end in handleSyncError and the published state rather than at the
 * caller. handleNetworkChange starts a sync again when the connection returns and stops a running
 * one when it is lost.
 */
#include "VoxletCore/Models/detail/ModelDownloads.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Foundation/VTraceCollector.hpp"
#include "VoxletCore/Models/ModelsFolderLock.hpp"
#include "VoxletCore/Models/detail/ByteCounts.hpp"
#include "VoxletCore/Models/detail/ModelManagerErrors.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

namespace voxlet::detail {

using namespace concurrency;

namespace {

const VTraceSpan::SpanStatus successStatus = VTraceSpan::SpanStatus::success;
const VTraceSpan::SpanStatus errorStatus = VTraceSpan::SpanStatus::error;

} // namespace

// Returns when the sync it started or joined has ended, without telling how it went. Nothing here
// passes a cancel of the caller on to the sync task; cancelSync is the way to stop it.
Task<void> ModelDownloads::ensureRequiredModelsReady(bool /*isFirstRun*/, std::optional<VTraceContext> context) {
    if (ModelManagerPrivate::isMockingModels() || isCancelled()) {
        co_return;
    }
    auto alive = store_.retain();
    for (;;) {
        // Must be tested before the flag: a running sync raises isDownloading too, so a second
        // caller would otherwise wait for the flag and then sync all over again.
        if (syncTask_) {
            // A second caller joins the running sync.
            auto running = syncTask_;
            try {
                co_await running.value();
            } catch (...) {
            }
            co_return;
        }
        if (store_.published.isDownloading.get()) {
            if (!(co_await waitForFreeReservation())) {
                co_return;
            }
            // Being woken grants nothing. Another waiter may have taken the flag or started a sync
            // meanwhile, so both tests are made again.
            continue;
        }
        if (isCancelled()) {
            co_return;
        }
        break;
    }
    // From the last test down to the spawn there is no await, so two callers cannot both get past
    // the loop and start a sync.
    store_.published.isSyncing = true;
    setIsDownloading(true);
    const std::string traceID = context ? context->traceID : UUID::random().uuidString();
    auto body = [weak = store_.owner(), this, traceID]() -> Task<void> {
        // The strong reference lives as long as this coroutine and so keeps the store alive
        // through all of syncBody, which takes none of its own.
        auto running = weak.lock();
        if (!running) co_return;
        co_await syncBody(traceID);
    };
    syncTask_ = spawn(MainActor::executor(), body);
    auto handle = syncTask_;
    try {
        co_await handle.value();
    } catch (...) {
    }
}

Task<void> ModelDownloads::syncBody(std::string traceID) {
    std::string spanName = "ModelSync";
    VTraceContext spanContext{traceID};
    auto mainSpan = co_await VTraceCollector::shared().startSpan(std::move(spanName), std::move(spanContext));
    // Already raised by ensureRequiredModelsReady. Raising it again is harmless, as
    // setIsDownloading announces a change only when the value differs.
    setIsDownloading(true);
    store_.published.downloadProgress = 0.0;
    store_.published.completedBytesText = std::string();
    store_.published.currentDownloadName = std::string("Checking for updates...");
    store_.published.state = ModelState::downloading(0.0);

    std::exception_ptr failure;
    // Declared outside the try block so that the error handling also runs under the lock. It is
    // released by hand below, before syncTask_ is cleared and a new sync can start.
    ModelsFolderLock folderLock;
    try {
        // A sync of another process in the same folder goes first; what it
        // fetched is then found valid here and not fetched again.
        folderLock = co_await ModelsFolderLock::acquire(store_.fileManager(), store_.modelsDir);
        // A manifest from an earlier sync is reused unless the downloader asks for a fresh one
        // each time.
        if (store_.catalogue.manifestItems().empty() || store_.currentDownloader()->readsCatalogueEachSync()) {
            co_await store_.catalogue.replaceManifestFromNetwork();
        }
        // Comes before the files are validated, so whatever it removes is found absent and fetched
        // in this same run.
        co_await store_.validation.purgeOutdatedSupertonicAssetsIfNeeded();
        auto required = co_await identifyRequiredFiles();
        auto [items, totalBytes] = co_await calculateItemsToDownload(std::move(required));
        if (items.empty()) {
            co_await handleAllModelsUpToDate(mainSpan);
        } else {
            // Throws before the first transfer if the room is too small, and the batch is then not
            // started.
            ensureDiskSpace(items, totalBytes);
            co_await performBatchDownloads(std::move(items), totalBytes);
            co_await VTraceCollector::shared().endSpan(mainSpan, successStatus);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled out here because a catch block may not contain co_await.
    if (failure) {
        co_await handleSyncError(failure, mainSpan);
    }
    folderLock.release();
    syncTask_ = Handle();
    store_.published.isSyncing = false;
}

Task<std::set<std::string>> ModelDownloads::identifyRequiredFiles() {
    const auto policy = store_.catalogue.currentRequirementPolicy();
    const auto paths = policy.requiredOnDiskPaths();
    std::set<std::string> required(paths.begin(), paths.end());
    // The encoder archive is required only while its unpacked folder is absent, both under its own
    // name and under the disabled one. For tiny.bin the archive is tiny-encoder.mlmodelc.zip;
    // dropping the last extension gives the folder tiny-encoder.mlmodelc, and
    // tiny-encoder.mlmodelc.disabled is looked for as well. A disabled encoder is therefore not
    // downloaded again.
    if (policy.includeWhisperCoreML && policy.whisperModel) {
        const auto archive = replacingAll(policy.whisperModel->filename, ".bin", "-encoder.mlmodelc.zip");
        const auto active = store_.modelsDir / std::filesystem::path(archive).replace_extension();
        const auto& validation = store_.validation;
        if (!validation.isEncoderFolderPresent(active) &&
            !validation.isEncoderFolderPresent(active.string() + ".disabled")) {
            required.insert(archive);
        }
    }
    co_return required;
}

// Returns the entries that need a download and the sum of their sizes. It also changes the disk on
// the way: valid archives are unpacked and invalid voice files discarded, even when the call
// throws in the end.
Task<std::pair<std::vector<ManifestItem>, std::int64_t>> ModelDownloads::calculateItemsToDownload(
    std::set<std::string> requiredFiles) {
    auto alive = store_.retain();
    std::vector<ManifestItem> items;
    std::int64_t totalBytes = 0;
    std::vector<std::string> missing;
    for (const auto& path : requiredFiles) {
        const auto url = store_.modelsDir / path;
        const auto entry = store_.catalogue.manifestEntry(path);
        if (!entry) {
            // Collected rather than thrown at once, so that the error can name all the absent
            // paths together.
            missing.push_back(path);
            continue;
        }
        if (entry->isDir.wrappedValue) continue;
        const bool isVoice = startsWith(path, voiceStylePrefix);
        bool valid = false;
        if (isVoice) {
            valid = co_await store_.validation.validateVoiceFile(url, entry);
        } else {
            valid = co_await store_.validation.validateModelFile(url, path);
        }
        if (valid) {
            // A valid archive needs no download but may not be unpacked yet, so the unpacking is
            // asked for here, as the batch will not see this item.
            if (endsWith(entry->path, ".mlmodelc.zip")) {
                co_await store_.coreML.extractCoreMLAsset(url);
            }
            continue;
        }
        if (isVoice) {
            co_await store_.validation.discardInvalidVoiceFile(url, path);
        }
        // Entries are written under their required path, so a file listed
        // in another letter case lands where the catalogue looks for it
        // (downloadFile asks the host for the manifest's spelling).
        auto fetch = *entry;
        fetch.path = path;
        // Saturates rather than wraps, so huge sizes cannot turn into a small total that passes
        // the space check.
        totalBytes = saturatingAdd(totalBytes, ModelCatalogue::checkedSize(fetch));
        items.push_back(fetch);
    }
    if (!missing.empty()) {
        const auto& manifestItems = store_.catalogue.manifestItems();
        std::string firstPaths = "[";
        // Shows up to five paths, enough to compare the spelling with the missing ones without
        // flooding the log.
        for (std::size_t i = 0; i < manifestItems.size() && i < 5; ++i) {
            if (i > 0) firstPaths += ", ";
            firstPaths += "\"" + manifestItems[i].path + "\"";
        }
        firstPaths += "]";
        vlog(VLogLevel::error, "{}", "ModelManager: Missing " + std::to_string(missing.size()) +
                              " files in manifest. Manifest count: " + std::to_string(manifestItems.size()) +
                              ". First 5 manifest paths: " + firstPaths);
        throw store_.catalogue.missingEntriesError(missing);
    }
    co_return std::make_pair(std::move(items), totalBytes);
}

Task<void> ModelDownloads::performBatchDownloads(std::vector<ManifestItem> items, std::int64_t totalBytes) {
    auto alive = store_.retain();
    vlog(VLogLevel::info, "{}", "ModelManager: Starting batch download of " + std::to_string(items.size()) + " items (" +
                         byteFormatter_.string(totalBytes) + " total)...");
    store_.published.state = ModelState::downloading(0.0);
    rootProgress_ = Progress::make(totalBytes);
    // Both values are the base of the speed shown by updateProgress. Left over from an earlier
    // batch, the old byte count would be subtracted from the new one and give a wrong, even
    // negative, rate.
    lastBytesCount_ = 0;
    lastSpeedUpdateTime_ = store_.clock->now();
    if (store_.settings.hasCompletedSetup()) {
        presentModelSyncHUD_(HUDEvent::downloadStarted, std::nullopt);
    }
    attachProgressObserver(rootProgress_);
    for (const auto& item : items) {
        if (item.isDir.wrappedValue) continue;
        store_.published.currentDownloadName = "Installing " + ModelCatalogue::friendlyName(item.path) + "...";
        vlog(VLogLevel::info, "{}", "ModelManager: Downloading " + item.path + " (" +
                             byteFormatter_.string(item.size.wrappedValue) + ")...");
        // endProgress can clear the member while a download is awaited, so it is tested again for
        // each item.
        if (rootProgress_) {
            co_await downloadFile(item, rootProgress_);
        }
        if (endsWith(item.path, ".mlmodelc.zip")) {
            store_.published.currentDownloadName = std::string("Optimizing for CPU...");
            const auto archive = store_.modelsDir / item.path;
            co_await store_.coreML.extractCoreMLAsset(archive);
        }
    }
    vlog(VLogLevel::info, "ModelManager: Batch download and installation complete.");
    co_await store_.validation.refreshDownloadedModels();
    store_.prewarmWhisperIfSelected();
    // Read before the final values are published. From here to the lowered flag there is no await,
    // so a late progress update cannot run in between; afterwards it finds the flag down and
    // leaves the final state alone.
    auto finished = co_await store_.validation.stateFromDiskOffMain();
    store_.published.state = std::move(finished);
    store_.published.downloadProgress = 1.0;
    setIsDownloading(false);
    if (store_.settings.hasCompletedSetup()) {
        presentModelSyncHUD_(HUDEvent::downloadCompleted, std::nullopt);
    }
}

Task<void> ModelDownloads::handleAllModelsUpToDate(VTraceSpan mainSpan) {
    auto alive = store_.retain();
    co_await store_.validation.refreshDownloadedModels();
    store_.prewarmWhisperIfSelected();
    // As at the end of a batch, the awaited disk read comes first and the published values change
    // together after it.
    auto upToDate = co_await store_.validation.stateFromDiskOffMain();
    store_.published.downloadProgress = 1.0;
    setIsDownloading(false);
    store_.published.state = std::move(upToDate);
    co_await VTraceCollector::shared().endSpan(mainSpan, successStatus);
}

Task<void> ModelDownloads::handleSyncError(std::exception_ptr error, VTraceSpan mainSpan) {
    auto alive = store_.retain();
    // A cancelled sync shows what is on disk and leaves the error fields, the log and the HUD
    // untouched.
    if (isCancellationFailure(error)) {
        auto onDisk = co_await store_.validation.stateFromDiskOffMain();
        setIsDownloading(false);
        store_.published.state = std::move(onDisk);
        co_return;
    }
    const std::string received = errorDescription(error);
    vlog(VLogLevel::error, "{}", "ModelManager: Sync failed: " + received);
    // Once the manifest is gone, the test for an empty catalogue in syncBody makes the next sync
    // fetch it anew.
    store_.catalogue.dropManifestIfItCaused(error);
    co_await store_.validation.refreshDownloadedModels();
    const ModelError reported = modelErrorFor(error, ForeignError::networkFromTransport);
    store_.published.currentError = reported;
    // Keeps the text of the error as it was received, while currentError and the state carry the
    // converted one. Direct downloads publish the converted text instead.
    store_.published.lastError = received;
    setIsDownloading(false);
    store_.published.state = ModelState::error(reported);
    if (store_.settings.hasCompletedSetup()) {
        presentModelSyncHUD_(HUDEvent::error, std::nullopt);
    }
    co_await VTraceCollector::shared().endSpan(mainSpan, errorStatus);
}

void ModelDownloads::handleNetworkChange(NetworkPathStatus status) {
    if (store_.isRunningTests && store_.settings.isMockModeEnabled()) {
        return;
    }
    if (status == NetworkPathStatus::satisfied) {
        const auto* error = store_.published.state.get().modelError();
        const bool networkError = error && error->kind() == ModelError::Kind::networkError;
        // A returning connection leads to a retry only after a network error or while models are
        // missing; other states are left alone.
        if (networkError || store_.published.state.get().kind() == ModelState::Kind::missing) {
            auto retry = [weak = store_.owner(), this]() -> Task<void> {
                std::shared_ptr<concurrency::Clock> clock;
                // Only the clock is kept across the pause, so the two seconds of sleep do not hold
                // the store alive. It is locked again afterwards, and if it has gone the retry
                // ends quietly. Retries that overlap join one sync through syncTask_.
                if (auto alive = weak.lock()) clock = store_.clock;
                if (!clock) co_return;
                const std::chrono::seconds pause(2);
                co_await clock->sleep(pause);
                if (auto alive = weak.lock()) {
                    std::optional<VTraceContext> noContext;
                    co_await ensureRequiredModelsReady(false, std::move(noContext));
                }
            };
            spawn(MainActor::executor(), retry);
        }
        return;
    }
    if (status == NetworkPathStatus::unsatisfied) {
        // Only a sync is stopped here; without one the published state stays as it is.
        if (!store_.published.isSyncing.get()) return;
        store_.cancelDownloads();
        // Published after the cancel, so that the reason replaces whatever the cancel itself has
        // published at once.
        const auto lost = ModelError::networkError("Internet connection lost");
        store_.published.currentError = lost;
        store_.published.lastError = std::string("Internet connection lost");
        store_.published.state = ModelState::error(lost);
    }
}

} // namespace voxlet::detail
