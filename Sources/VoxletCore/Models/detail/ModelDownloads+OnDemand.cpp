/*
 * Fetches one Whisper model, or the set of Parakeet files, on demand. Each ensure method packs its
 * Reserved counterpart into a callable and hands it to runDirectDownload, which waits for the
 * isDownloading flag, raises it, runs the callable under the folder lock and lowers the flag at
 * the end. The Reserved methods take neither flag nor lock themselves, so they must run inside
 * that frame. Their failures do not reach the caller: they are turned into the published state and
 * error fields, which is where the outcome has to be read.
 */
#include "VoxletCore/Models/detail/ModelDownloads.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/ModelsFolderLock.hpp"
#include "VoxletCore/Models/ParakeetModel.hpp"
#include "VoxletCore/Models/detail/ByteCounts.hpp"
#include "VoxletCore/Models/detail/ModelManagerErrors.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

namespace voxlet::detail {

using namespace concurrency;

// Completes normally whether the operation succeeded, failed or was cancelled. With mocked models
// it returns before touching the flag.
Task<void> ModelDownloads::runDirectDownload(std::function<Task<void>()> operation) {
    if (ModelManagerPrivate::isMockingModels()) co_return;
    auto alive = store_.retain();
    if (!(co_await waitForFreeReservation())) {
        co_return; // cancelled while waiting: nothing touched
    }
    // No await lies between the successful wait and this line. One placed here would let another
    // waiter find the flag still down and take it as well.
    setIsDownloading(true);
    FileManagerProviding* files = &store_.fileManager();
    const auto folder = store_.modelsDir;
    auto inner = [operation, files, folder]() -> Task<void> {
        // A download of another process into the same folder goes first.
        auto folderLock = co_await ModelsFolderLock::acquire(*files, folder);
        // The lock is a local of this coroutine, so it is held until the operation has ended, by
        // return or by exception.
        co_await operation();
    };
    // Kept in the member so that cancelDirectDownload can reach the task. The local copy below
    // serves the waiting code, whatever happens to the member.
    directDownloadTask_ = spawn(MainActor::executor(), inner);
    auto handle = directDownloadTask_;
    // The spawned task is separate from the caller's, so a cancel of the caller has to be passed
    // on by hand.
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
        // This second wait runs in a task of its own, because the caller's task is cancelled by
        // now and its own waits may end early. The error is dropped, as only the end of the inner
        // task matters.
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
    // The handle is cleared before the flag falls: lowering the flag wakes the waiters, and the
    // next one stores its own task in this member.
    directDownloadTask_ = Handle();
    setIsDownloading(false);
    store_.published.downloadingModelID = std::nullopt;
}

Task<void> ModelDownloads::finishDirectDownload() {
    auto alive = store_.retain();
    // The disk is read before anything is published. The assignments then follow without an await,
    // so other main-actor work cannot see a progress of 1.0 beside the old state or error.
    auto onDisk = co_await store_.validation.stateFromDiskOffMain();
    store_.published.downloadProgress = 1.0;
    store_.published.currentError = std::nullopt;
    store_.published.lastError = std::nullopt;
    store_.published.state = std::move(onDisk);
}

Task<bool> ModelDownloads::reportDirectDownloadFailure(std::exception_ptr error, ForeignErrorWrap wrap) {
    auto alive = store_.retain();
    // A cancel is not shown as an error: the state goes back to what the disk holds, the error
    // fields stay as they are and the result is false.
    if (isCancellationFailure(error)) {
        store_.published.state = co_await store_.validation.stateFromDiskOffMain();
        co_return false;
    }
    store_.catalogue.dropManifestIfItCaused(error);
    const auto reported =
        modelErrorFor(error, wrap == ForeignErrorWrap::networkError ? ForeignError::network : ForeignError::unknown);
    store_.published.currentError = reported;
    store_.published.lastError = reported.errorDescription();
    store_.published.state = ModelState::error(reported);
    co_return true;
}

// On-demand Whisper and Parakeet downloads --------------------------------

Task<void> ModelDownloads::ensureWhisperModel(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                              std::int64_t units) {
    // The callable holds the store weakly and locks it before using this, since it starts only
    // once the folder lock has been acquired.
    std::function<Task<void>()> operation = [weak = store_.owner(), this, model, parentProgress,
                                             units]() -> Task<void> {
        if (auto alive = weak.lock()) co_await ensureWhisperModelReserved(model, parentProgress, units);
    };
    co_await runDirectDownload(std::move(operation));
}

// Settles the binary and its encoder separately: either may be valid already, and just the part
// that is not gets fetched.
Task<void> ModelDownloads::ensureWhisperModelReserved(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                                      std::int64_t units) {
    auto alive = store_.retain();
    store_.published.downloadingModelID = model.name;
    store_.published.downloadProgress = 0.0;
    store_.published.completedBytesText = std::string("Preparing...");
    // Carries the error out of the try block, because C++ forbids co_await inside a catch handler
    // and the reporting has to await.
    std::exception_ptr failure;
    try {
        // Without a manifest only the file verified earlier counts: when all
        // the request needs is that file, the request has succeeded.
        const std::exception_ptr manifestFailure = co_await store_.catalogue.tryFetchManifestIfNeeded();
        const auto binaryURL = store_.modelsDir / model.filename;
        bool binaryValid = false;
        if (manifestFailure) {
            binaryValid = store_.validation.isRecordedValidFile(binaryURL, model.filename);
        } else {
            binaryValid = co_await store_.validation.validateModelFile(binaryURL, model.filename);
        }
        const auto [coreMLItem, encoderSatisfied] = co_await store_.coreML.manageCoreMLAsset(model);
        // Beyond the success branch below the manifest is known to be loaded: a failed fetch
        // either rethrows here or leaves through that branch.
        if (manifestFailure && !(binaryValid && encoderSatisfied)) {
            std::rethrow_exception(manifestFailure);
        }
        if (binaryValid && encoderSatisfied) {
            // No transfer will move the caller's progress in this case, so its whole share is
            // credited at once.
            if (parentProgress) parentProgress->addCompletedUnitCount(units);
            co_await store_.validation.refreshDownloadedModels();
            co_await finishDirectDownload();
            store_.prewarmWhisperIfSelected();
            co_return;
        }
        const auto binItem = store_.catalogue.manifestEntry(model.filename);
        // Guards the dereference of binItem below. An entry is demanded only for a part that must
        // be fetched.
        if (!binaryValid && !binItem) {
            throw store_.catalogue.missingEntriesError({model.filename});
        }
        if (!encoderSatisfied && !coreMLItem) {
            // For the filename tiny.bin the error names tiny-encoder.mlmodelc.zip.
            throw store_.catalogue.missingEntriesError({replacingAll(model.filename, ".bin", "-encoder.mlmodelc.zip")});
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
            // A sum too large for the type stays at its limit; wrapped to a negative total it
            // could pass the space check.
            total = saturatingAdd(total, ModelCatalogue::checkedSize(*fetch));
        }
        // Comes before any transfer, so too little space ends the request with nothing fetched.
        ensureDiskSpace(planned, total);
        auto progress = parentProgress;
        if (!progress) {
            // Without a parent the download gets a root of its own, whose observer drives the
            // published progress. Transfers add bytes to it: with a total of 400, 100 received
            // bytes give 0.25. A parent passed in is used as it is and gets no observer here.
            installRootProgress(Progress::make(units > 0 ? units : total));
            progress = rootProgress_;
        }
        co_await performModelDownloads(binFetch, coreMLFetch, progress);
        co_await store_.validation.refreshDownloadedModels();
        co_await finishDirectDownload();
        store_.prewarmWhisperIfSelected();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await reportDirectDownloadFailure(failure, ForeignErrorWrap::networkError);
}

Task<void> ModelDownloads::ensureParakeetModels() {
    std::function<Task<void>()> operation = [weak = store_.owner(), this]() -> Task<void> {
        if (auto alive = weak.lock()) co_await ensureParakeetModelsReserved();
    };
    co_await runDirectDownload(std::move(operation));
}

Task<void> ModelDownloads::ensureParakeetModelsReserved() {
    auto alive = store_.retain();
    const auto& catalogue = ParakeetModel::allModels();
    store_.published.downloadingModelID = catalogue.empty() ? std::string("parakeet-v3") : catalogue.front().name;
    store_.published.downloadProgress = 0.0;
    store_.published.completedBytesText = std::string("Preparing...");
    std::exception_ptr failure;
    try {
        const auto& files = Constants::Models::requiredParakeetFiles();
        // A manifest that is already loaded is used as it stands; only an empty catalogue leads to
        // a fetch.
        if (store_.catalogue.manifestItems().empty()) {
            const std::exception_ptr manifestFailure = co_await store_.catalogue.tryFetchManifestIfNeeded();
            if (manifestFailure) {
                // Without a manifest only the files verified earlier count.
                bool allPresent = true;
                for (const auto& file : files) {
                    if (!store_.validation.isRecordedValidFile(store_.modelsDir / file, file)) {
                        allPresent = false;
                        break;
                    }
                }
                // One file without a valid record is enough to fail with the fetch error.
                if (!allPresent) std::rethrow_exception(manifestFailure);
                co_await store_.validation.refreshDownloadedModels();
                co_await finishDirectDownload();
                co_return;
            }
        }
        // The set drops duplicate names, so no file is counted or fetched twice.
        std::set<std::string> required(files.begin(), files.end());
        auto [items, totalBytes] = co_await calculateItemsToDownload(std::move(required));
        // Nothing is left to fetch. Names that the manifest lacks would have thrown in the call
        // above.
        if (items.empty()) {
            co_await store_.validation.refreshDownloadedModels();
            co_await finishDirectDownload();
            co_return;
        }
        ensureDiskSpace(items, totalBytes);
        installRootProgress(Progress::make(totalBytes));
        for (const auto& item : items) {
            if (item.isDir.wrappedValue) continue;
            store_.published.currentDownloadName = "Installing " + ModelCatalogue::friendlyName(item.path) + "...";
            co_await downloadFile(item, rootProgress_);
            // Keeps the next file from starting after a cancel that the finished transfer did not
            // notice. After the last file it still makes the run count as cancelled.
            checkCancellation();
        }
        co_await store_.validation.refreshDownloadedModels();
        co_await finishDirectDownload();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await reportDirectDownloadFailure(failure, ForeignErrorWrap::networkError);
}

Task<void> ModelDownloads::performModelDownloads(std::optional<ManifestItem> binItem,
                                                 std::optional<ManifestItem> coreMLItem,
                                                 std::shared_ptr<Progress> progress) {
    auto alive = store_.retain();
    if (binItem) {
        store_.published.currentDownloadName = std::string("Whisper Model");
        co_await downloadFile(*binItem, progress);
    }
    // The archive comes second and is unpacked only after downloadFile has returned, hence after
    // its checks. If the binary fails, the exception skips this part. Unpacking does not move the
    // progress, which counts received bytes.
    if (coreMLItem) {
        store_.published.currentDownloadName = std::string("Whisper Core ML Accelerator");
        co_await downloadFile(*coreMLItem, progress);
        const auto archive = store_.modelsDir / coreMLItem->path;
        co_await store_.coreML.extractCoreMLAsset(archive);
    }
}

} // namespace voxlet::detail
