/*
 * Holds what the sync and the direct downloads have in common: the reservation, the transfer of
 * one file, the space check, the progress and the stopping. The isDownloading flag is the
 * reservation; waitForFreeReservation sleeps until setIsDownloading lowers it, and the caller must
 * then raise it before its next await. downloadFile moves bytes into a Progress, whose observer
 * hops to the main actor and publishes fraction, text and speed. That hop checks that the flag is
 * up and that rootProgress_ is still the observed object, so updates from an ended download are
 * dropped.
 */
#include "VoxletCore/Models/detail/ModelDownloads.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/ModelFileDigest.hpp"
#include "VoxletCore/Models/ProgressCoalescer.hpp"
#include "VoxletCore/Models/detail/ByteCounts.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

#include <mutex>

namespace voxlet::detail {

using namespace concurrency;

namespace {

// The file's byte count last added to the parent progress.
struct DownloadProgressTracker {
    // The transfer reports running totals, while the parent progress wants increments; this is the
    // total already passed on.
    std::int64_t lastReportedBytes = 0;
    // Makes reading the old total and storing the new one a single step, so that two reports
    // cannot count the same bytes twice.
    std::mutex lock;
};

} // namespace

// Empty callables are replaced by defaults here, so the other methods call them without a test.
// The store's clock must be set by now, as the first speed base is read from it.
ModelDownloads::ModelDownloads(ModelManagerPrivate& store, ModelDiskSpacePolicy diskSpacePolicy,
                               AvailableDiskCapacity availableDiskCapacity, PresentModelSyncHUD presentModelSyncHUD)
    : store_(store), diskSpacePolicy_(diskSpacePolicy), availableDiskCapacity_(std::move(availableDiskCapacity)),
      presentModelSyncHUD_(std::move(presentModelSyncHUD)), lastSpeedUpdateTime_(store.clock->now()) {
    if (!availableDiskCapacity_) {
        // The free space of the folder's volume, from any thread.
        FileSystemActor* fileSystem = &store.fileSystem;
        availableDiskCapacity_ = [fileSystem](const std::filesystem::path& url) -> std::optional<std::int64_t> {
            try {
                return fileSystem->fileManager().attributesOfFileSystem(url.string()).systemFreeSize;
            } catch (const std::exception&) {
                // No value means that the path could not be read, which makes ensureDiskSpace try
                // the parent folder.
                return std::nullopt;
            }
        };
    }
    if (!presentModelSyncHUD_) {
        presentModelSyncHUD_ = [](HUDEvent, std::optional<std::string>) {};
    }
}

// The reservation ---------------------------------------------------------

void ModelDownloads::setIsDownloading(bool value) {
    // Read before the assignment, so that objectWillChange is sent only for a real change.
    const bool previous = store_.published.isDownloading.get();
    store_.published.isDownloading = value;
    if (previous != value) {
        store_.published.objectWillChange.send();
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

// True means that the flag was down at the moment of the test, not that it now belongs to the
// caller. If A and B both wait and the flag falls, both wake; A raises it, and B finds it up and
// goes back to sleep. A cancelled task gets false even when the flag is down.
Task<bool> ModelDownloads::waitForFreeReservation() {
    auto alive = store_.retain();
    for (;;) {
        if (isCancelled()) {
            co_return false;
        }
        if (!store_.published.isDownloading.get()) {
            co_return true;
        }
        // Sleep until the flag falls (or this task is cancelled: the stream
        // then ends at once).
        auto [wake, continuation] = AsyncStream<bool>::makeStream();
        reservationWaiters_.push_back(continuation);
        co_await wake.next();
    }
}

// One file and the room for it ---------------------------------------------

Task<void> ModelDownloads::downloadFile(ManifestItem item, std::shared_ptr<Progress> progress) {
    auto alive = store_.retain();
    const std::int64_t size = ModelCatalogue::checkedSize(item);
    const auto destination = store_.modelsDir / item.path;
    // The host knows the file by the manifest's spelling of its path, which
    // may differ in letter case from the catalogue's path it is written to.
    const auto listed = store_.catalogue.manifestEntry(item.path);
    const std::string key = listed ? listed->path : item.path;
    auto tracker = std::make_shared<DownloadProgressTracker>();
    const auto expected = item.digest();
    // An earlier integrity failure of this path is passed along, so the downloader knows that the
    // last copy was bad.
    DownloadOptions options(size, item.etag(), store_.validation.hasIntegrityFailure(item.path), expected);
    ModelDownloading::ProgressHandler onProgress = [tracker, progress](std::int64_t bytes) {
        std::int64_t delta;
        {
            std::lock_guard lock(tracker->lock);
            // Reports of 100 and then 250 add 100 and 150. A transfer that starts over and reports
            // 0 gives -250, which takes the bytes back out of the parent.
            delta = bytes - tracker->lastReportedBytes;
            tracker->lastReportedBytes = bytes;
        }
        // Called after the mutex is released, since changing the progress also runs its observer.
        if (progress) progress->addCompletedUnitCount(delta);
    };
    // Held for the whole download: a downloader replaced meanwhile lives on
    // until this download is done with it.
    const std::shared_ptr<ModelDownloading> transfer = store_.currentDownloader();
    try {
        co_await transfer->downloadFile(key, destination, options, onProgress);
    } catch (const ModelError& error) {
        // The downloader names the file by key, but the marks are kept under item.path. The error
        // is therefore rewritten when the two spellings differ, and otherwise passed on unchanged.
        if (error.kind() == ModelError::Kind::integrityFailure && error.text() == key) {
            store_.validation.markIntegrityFailure(item.path);
            if (key == item.path) throw;
            throw ModelError::integrityFailure(item.path);
        }
        throw;
    }
    // A removal that fails must not hide the integrity error thrown after it. A cancel does pass
    // through, and then neither the mark nor that error follows.
    auto removeIgnoringFailure = [this](std::filesystem::path path) -> Task<void> {
        try {
            co_await store_.fileSystem.removeItem(std::move(path));
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
    };
    // A manifest size of zero skips this check. A size that cannot be read counts as a mismatch,
    // just like 990 bytes where 1000 were expected.
    if (size > 0) {
        const auto written = store_.fileSystem.getFileSize(destination);
        if (!written || *written != size) {
            vlog(VLogLevel::error, "{}", "ModelManager: Size mismatch for " + item.path + ". Removing invalid file.");
            co_await removeIgnoringFailure(destination);
            store_.validation.markIntegrityFailure(item.path);
            throw ModelError::integrityFailure(item.path);
        }
    }
    // Without a digest the size was the only check. No verified record is written, since such a
    // record contains the digest.
    if (!expected) {
        store_.validation.clearIntegrityFailure(item.path);
        co_return;
    }
    // A downloader that checked the digest of the bytes it wrote has done
    // what a second reading of the file would do.
    if (!transfer->verifiesDigest()) {
        const auto digest =
            co_await ModelFileDigest::calculate(destination, ContentDigest::kindOf(*expected), store_.fileManager());
        // A digest that could not be calculated is treated like a wrong one.
        if (!digest || *digest != *expected) {
            vlog(VLogLevel::error, "{}", "ModelManager: Digest mismatch for " + item.path +
                                  ". Deleting corrupted file and caching failure.");
            co_await removeIgnoringFailure(destination);
            store_.validation.markIntegrityFailure(item.path);
            throw ModelError::integrityFailure(item.path);
        }
    }
    // If no fingerprint can be taken, the download still succeeds; only the verified record is
    // left out.
    if (const auto fingerprint = co_await store_.validation.modelFileFingerprintOffMain(destination)) {
        // Named, not a temporary in the awaited call: the compiler destroys
        // such temporaries twice.
        ValidatedModelFile record{*expected, *fingerprint};
        co_await store_.validation.recordVerifiedFile(item.path, std::move(record));
    }
    store_.validation.clearIntegrityFailure(item.path);
}

// Throws if the policy asks for more room than is free; an exact fit passes. The archive bytes are
// part of totalBytes and are passed separately as well: a file of 300 and a zip of 100 give 400
// and 100.
void ModelDownloads::ensureDiskSpace(const std::vector<ManifestItem>& items, std::int64_t totalBytes) {
    std::int64_t archiveBytes = 0;
    for (const auto& item : items) {
        if (endsWith(item.path, ".zip")) archiveBytes = saturatingAdd(archiveBytes, ModelCatalogue::checkedSize(item));
    }
    std::optional<std::int64_t> available;
    // The models folder may not exist yet, so the nearest readable parent is asked. For /a/b/c
    // that means /a/b, /a and at last /, where no relative part remains and the loop ends.
    for (auto folder = store_.modelsDir;; folder = folder.parent_path()) {
        available = availableDiskCapacity_(folder);
        if (available || !folder.has_relative_path()) break;
    }
    if (!available) {
        throw ModelError::unknown("Could not read the free space of " + store_.modelsDir.string());
    }
    const auto requirement = diskSpacePolicy_.requirement(*available, totalBytes, archiveBytes);
    if (requirement.availableBytes < requirement.requiredBytes) {
        // The error carries the required amount, not the shortfall, as a fraction of
        // bytesPerGigabyte.
        throw ModelError::insufficientSpace(static_cast<double>(requirement.requiredBytes) /
                                            static_cast<double>(Constants::Models::bytesPerGigabyte));
    }
}

// Progress ----------------------------------------------------------------

void ModelDownloads::attachProgressObserver(const std::shared_ptr<Progress>& progress) {
    const auto& weak = store_.owner();
    // Used only for comparison and not dereferenced, so it does no harm if the progress has gone
    // by then.
    const Progress* observed = progress.get();
    // The transfer's thread changes the progress with every buffer; the main
    // actor hears of it about 30 times a second, with the newest values,
    // and always of the last ones.
    auto pending = std::make_shared<ProgressCoalescer>();
    progressObservation_ = progress->observeFractionCompleted([weak, this, observed, pending](const Progress& changed) {
        if (!pending->offer({changed.fractionCompleted(), changed.completedUnitCount(), changed.totalUnitCount()})) {
            return;
        }
        auto hop = [weak, this, observed, pending]() -> Task<void> {
            // Taken before the checks, so that the pending values are used up even when the hop
            // ends early.
            const auto values = pending->take();
            auto alive = weak.lock();
            // The store is locked before its fields are read. A hop that arrives after the end, or
            // after a new root was installed, must not set the state back to downloading.
            if (!alive || !store_.published.isDownloading.get() || rootProgress_.get() != observed) co_return;
            store_.published.state = ModelState::downloading(values.fraction);
            updateProgress(values.fraction, values.completed, values.total);
        };
        spawn(MainActor::executor(), hop);
    });
}

void ModelDownloads::installRootProgress(std::shared_ptr<Progress> progress) {
    // The member is set before the observer is attached, because the hop compares the two and
    // would drop its values otherwise.
    rootProgress_ = std::move(progress);
    lastBytesCount_ = 0;
    lastSpeedUpdateTime_ = store_.clock->now();
    attachProgressObserver(rootProgress_);
}

void ModelDownloads::updateProgress(double fraction, std::int64_t completed, std::int64_t total) {
    const auto now = store_.clock->now();
    // Updates less than 50 ms after the last one shown are dropped, except the final one at 1.0.
    // With calls at 0, 33 and 66 ms the second is skipped and the third is shown.
    if (lastProgressUpdateTime_ && now - *lastProgressUpdateTime_ < std::chrono::milliseconds(50) && fraction < 1.0) {
        return;
    }
    lastProgressUpdateTime_ = now;
    store_.published.downloadProgress = fraction;
    store_.published.completedBytesText = byteFormatter_.string(completed) + " of " + byteFormatter_.string(total);
    const auto elapsed = std::chrono::duration<double>(now - lastSpeedUpdateTime_).count();
    // The speed is an average over at least one second: 3,000,000 bytes in 1.5 s give 2,000,000
    // per second. Until then the previous text stays.
    if (elapsed >= 1.0) {
        const auto rate = static_cast<std::int64_t>(static_cast<double>(completed - lastBytesCount_) / elapsed);
        store_.published.downloadSpeed = byteFormatter_.string(rate) + "/s";
        lastBytesCount_ = completed;
        lastSpeedUpdateTime_ = now;
    }
}

// Stopping ------------------------------------------------------------------

void ModelDownloads::cancelSync() {
    // Only asks the task to stop. The handle stays until syncBody clears it, so callers arriving
    // meanwhile still join the ending sync.
    if (syncTask_) syncTask_.cancel();
}

void ModelDownloads::cancelDirectDownload() {
    if (directDownloadTask_) directDownloadTask_.cancel();
}

void ModelDownloads::cancelRootProgress() {
    if (rootProgress_) rootProgress_->cancel();
}

void ModelDownloads::endSync() {
    if (syncTask_) {
        // Unlike cancelSync this also forgets the task at once, so a later caller no longer joins
        // it.
        syncTask_.cancel();
        syncTask_ = Handle();
    }
}

void ModelDownloads::endProgress() {
    // With the root gone, hops already queued fail their comparison, and ending the observation
    // stops new ones.
    rootProgress_.reset();
    if (progressObservation_) {
        progressObservation_->invalidate();
        progressObservation_.reset();
    }
}

} // namespace voxlet::detail
