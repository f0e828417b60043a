#include "VoxletCore/Models/ModelManager.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/ModelsFolderLock.hpp"
#include "VoxletCore/Models/ParakeetModel.hpp"
#include "VoxletCore/Models/detail/ByteCounts.hpp"
#include "VoxletCore/Models/detail/ModelManagerErrors.hpp"

namespace voxlet {

using namespace concurrency;
using voxlet::detail::endsWith;
using voxlet::detail::replacingAll;
using voxlet::detail::saturatingAdd;
using voxlet::detail::ForeignError;
using voxlet::detail::isCancellationFailure;
using voxlet::detail::modelErrorFor;

// Manifest ------------------------------------------------------------------

Task<void> ModelManager::fetchManifestIfNeeded() {
    if (!manifestItems_.empty()) co_return;
    co_await replaceManifestFromNetwork();
}

Task<void> ModelManager::refreshManifest() { co_await replaceManifestFromNetwork(); }

Task<void> ModelManager::replaceManifestFromNetwork() {
    auto self = shared_from_this();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        checkCancellation();
        std::exception_ptr failure;
        try {
            const auto fetcher = currentDownloader();
            auto items = co_await fetcher->fetchManifest();
            checkCancellation();
            if (items.empty()) {
                throw ModelError::networkError("Fetched manifest is empty");
            }
            manifestItems_ = std::move(items);
            VLog::shared()->info("ModelManager: Successfully fetched manifest with " +
                                 std::to_string(manifestItems_.size()) + " items");
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        checkCancellation();
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        VLog::shared()->error("ModelManager: Failed to fetch manifest (attempt " + std::to_string(attempt) +
                              "): " + errorDescription(failure));
        if (attempt == 3) {
            std::rethrow_exception(failure);
        }
        const std::chrono::seconds pause(attempt);
        co_await clock_->sleep(pause);
    }
}

Task<std::exception_ptr> ModelManager::tryFetchManifestIfNeeded() {
    auto self = shared_from_this();
    try {
        co_await fetchManifestIfNeeded();
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

std::int64_t ModelManager::checkedSize(const ManifestItem& item) {
    const std::int64_t size = item.size.wrappedValue;
    if (!ManifestItem::isPlausibleSize(size)) {
        throw ModelError::unknown("Invalid size in the manifest for " + item.path + ": " + std::to_string(size) +
                                  " bytes");
    }
    return size;
}

void ModelManager::ensureDiskSpace(const std::vector<ManifestItem>& items, std::int64_t totalBytes) {
    std::int64_t archiveBytes = 0;
    for (const auto& item : items) {
        if (endsWith(item.path, ".zip")) archiveBytes = saturatingAdd(archiveBytes, checkedSize(item));
    }
    std::optional<std::int64_t> available;
    for (auto folder = modelsDir_;; folder = folder.parent_path()) {
        available = availableDiskCapacity_(folder);
        if (available || !folder.has_relative_path()) break;
    }
    if (!available) {
        throw ModelError::unknown("Could not read the free space of " + modelsDir_.string());
    }
    const auto requirement = diskSpacePolicy_.requirement(*available, totalBytes, archiveBytes);
    if (requirement.availableBytes < requirement.requiredBytes) {
        throw ModelError::insufficientSpace(static_cast<double>(requirement.requiredBytes) /
                                            static_cast<double>(Constants::Models::bytesPerGigabyte));
    }
}

// The reservation ---------------------------------------------------------

Task<void> ModelManager::runDirectDownload(std::function<Task<void>()> operation) {
    if (Constants::App::isMockingModels()) co_return;
    auto self = shared_from_this();
    if (!(co_await waitForFreeReservation())) {
        co_return; // cancelled while waiting: nothing touched
    }
    setIsDownloading(true);
    FileManagerProviding* files = &fileManager();
    const auto folder = modelsDir_;
    auto inner = [operation, files, folder]() -> Task<void> {
        // A download of another process into the same folder goes first.
        auto folderLock = co_await ModelsFolderLock::acquire(*files, folder);
        co_await operation();
    };
    directDownloadTask_ = spawn(MainActor::executor(), inner);
    auto handle = directDownloadTask_;
    auto onCancel = [handle] { handle.cancel(); };
    auto wait = [handle]() -> Task<void> {
        try {
            co_await handle.value();
        } catch (...) {
        }
    };
    try {
        auto waiting = wait();
        co_await withTaskCancellationHandler(std::move(waiting), onCancel);
    } catch (...) {
    }
    // A cancelled caller may stop waiting before the inner task has ended:
    // the reservation is released only when it has.
    if (!handle.isDone()) {
        auto settle = [handle]() -> Task<void> {
            try {
                co_await handle.value();
            } catch (...) {
            }
        };
        auto afterCancel = spawn(MainActor::executor(), settle);
        try {
            co_await afterCancel.value();
        } catch (...) {
        }
    }
    directDownloadTask_ = Handle();
    setIsDownloading(false);
    downloadingModelID_ = std::nullopt;
}

Task<void> ModelManager::finishDirectDownload() {
    auto self = shared_from_this();
    auto onDisk = co_await stateFromDiskOffMain();
    downloadProgress_ = 1.0;
    currentError_ = std::nullopt;
    lastError_ = std::nullopt;
    state_ = std::move(onDisk);
}

Task<bool> ModelManager::reportDirectDownloadFailure(std::exception_ptr error, ForeignErrorWrap wrap) {
    auto self = shared_from_this();
    if (isCancellationFailure(error)) {
        state_ = co_await stateFromDiskOffMain();
        co_return false;
    }
    const auto published =
        modelErrorFor(error, wrap == ForeignErrorWrap::networkError ? ForeignError::network : ForeignError::unknown);
    currentError_ = published;
    lastError_ = published.errorDescription();
    state_ = ModelState::error(published);
    co_return true;
}

// On-demand Whisper and Parakeet downloads --------------------------------

Task<void> ModelManager::ensureWhisperModel(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                            std::int64_t units) {
    std::weak_ptr<ModelManager> weak = weak_from_this();
    std::function<Task<void>()> operation = [weak, model, parentProgress, units]() -> Task<void> {
        if (auto self = weak.lock()) co_await self->ensureWhisperModelReserved(model, parentProgress, units);
    };
    co_await runDirectDownload(std::move(operation));
}

Task<void> ModelManager::ensureWhisperModelReserved(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                                    std::int64_t units) {
    auto self = shared_from_this();
    downloadingModelID_ = model.name;
    downloadProgress_ = 0.0;
    completedBytesText_ = std::string("Preparing...");
    std::exception_ptr failure;
    try {
        // Without a manifest only the file verified earlier counts: when all
        // the request needs is that file, the request has succeeded.
        const std::exception_ptr manifestFailure = co_await tryFetchManifestIfNeeded();
        const auto binaryURL = modelsDir_ / model.filename;
        bool binaryValid = false;
        if (manifestFailure) {
            binaryValid = isRecordedValidFile(binaryURL, model.filename);
        } else {
            binaryValid = co_await validateModelFile(binaryURL, model.filename);
        }
        const auto [coreMLItem, encoderSatisfied] = co_await manageCoreMLAsset(model);
        if (manifestFailure && !(binaryValid && encoderSatisfied)) {
            std::rethrow_exception(manifestFailure);
        }
        if (binaryValid && encoderSatisfied) {
            if (parentProgress) parentProgress->addCompletedUnitCount(units);
            co_await refreshDownloadedModels();
            co_await finishDirectDownload();
            prewarmWhisperIfSelected();
            co_return;
        }
        const auto binItem = manifestEntry(model.filename);
        if (!binaryValid && !binItem) {
            throw ModelError::unknown("Missing: " + model.filename);
        }
        if (!encoderSatisfied && !coreMLItem) {
            throw ModelError::unknown("Missing: " + replacingAll(model.filename, ".bin", "-encoder.mlmodelc.zip"));
        }
        std::optional<ManifestItem> binFetch;
        if (!binaryValid) {
            binFetch = *binItem;
            binFetch->path = model.filename; // written where the catalogue looks
        }
        const std::optional<ManifestItem> coreMLFetch = encoderSatisfied ? std::nullopt : coreMLItem;
        std::vector<ManifestItem> planned;
        std::int64_t total = 0;
        for (const auto& fetch : {binFetch, coreMLFetch}) {
            if (!fetch) continue;
            planned.push_back(*fetch);
            total = saturatingAdd(total, checkedSize(*fetch));
        }
        ensureDiskSpace(planned, total);
        auto progress = parentProgress;
        if (!progress) {
            installRootProgress(Progress::make(units > 0 ? units : total));
            progress = rootProgress_;
        }
        co_await performModelDownloads(binFetch, coreMLFetch, progress);
        co_await refreshDownloadedModels();
        co_await finishDirectDownload();
        prewarmWhisperIfSelected();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await reportDirectDownloadFailure(failure, ForeignErrorWrap::networkError);
}

Task<void> ModelManager::ensureParakeetModels() {
    std::weak_ptr<ModelManager> weak = weak_from_this();
    std::function<Task<void>()> operation = [weak]() -> Task<void> {
        if (auto self = weak.lock()) co_await self->ensureParakeetModelsReserved();
    };
    co_await runDirectDownload(std::move(operation));
}

Task<void> ModelManager::ensureParakeetModelsReserved() {
    auto self = shared_from_this();
    const auto& catalogue = ParakeetModel::allModels();
    downloadingModelID_ = catalogue.empty() ? std::string("parakeet-v3") : catalogue.front().name;
    downloadProgress_ = 0.0;
    completedBytesText_ = std::string("Preparing...");
    std::exception_ptr failure;
    try {
        const auto& files = Constants::Models::requiredParakeetFiles();
        if (manifestItems_.empty()) {
            const std::exception_ptr manifestFailure = co_await tryFetchManifestIfNeeded();
            if (manifestFailure) {
                // Without a manifest only the files verified earlier count.
                bool allPresent = true;
                for (const auto& file : files) {
                    if (!isRecordedValidFile(modelsDir_ / file, file)) {
                        allPresent = false;
                        break;
                    }
                }
                if (!allPresent) std::rethrow_exception(manifestFailure);
                co_await refreshDownloadedModels();
                co_await finishDirectDownload();
                co_return;
            }
        }
        std::set<std::string> required(files.begin(), files.end());
        auto [items, totalBytes] = co_await calculateItemsToDownload(std::move(required));
        if (items.empty()) {
            co_await refreshDownloadedModels();
            co_await finishDirectDownload();
            co_return;
        }
        ensureDiskSpace(items, totalBytes);
        installRootProgress(Progress::make(totalBytes));
        for (const auto& item : items) {
            if (item.isDir.wrappedValue) continue;
            currentDownloadName_ = "Installing " + friendlyName(item.path) + "...";
            co_await downloadFile(item, rootProgress_);
            checkCancellation();
        }
        co_await refreshDownloadedModels();
        co_await finishDirectDownload();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await reportDirectDownloadFailure(failure, ForeignErrorWrap::networkError);
}

} // namespace voxlet
