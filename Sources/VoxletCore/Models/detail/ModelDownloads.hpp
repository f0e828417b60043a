#pragma once

// The model store's downloads: the one reservation every download holds
// (the published isDownloading), a file fetched and verified, the progress
// published from the transfer's thread, the free-space check, the sync of the
// required models (and its restart when the network returns), and the
// on-demand Whisper and Parakeet downloads.

#include "VoxletCore/Export.hpp"

#include "Concurrency/AsyncStream.hpp"
#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Foundation/HUDEvent.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Foundation/VTraceSpan.hpp"
#include "VoxletCore/Models/ManifestItem.hpp"
#include "VoxletCore/Models/ModelDiskSpacePolicy.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"
#include "VoxletCore/Platform/ByteCountFormatter.hpp"
#include "VoxletCore/Platform/NetworkPathMonitoring.hpp"
#include "VoxletCore/Platform/Progress.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {
class ModelManagerPrivate;
}

namespace voxlet::detail {

class VOXLET_CORE_EXPORT ModelDownloads {
public:
    using Handle = concurrency::TaskHandle<void>;
    using AvailableDiskCapacity = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    using PresentModelSyncHUD = std::function<void(HUDEvent, std::optional<std::string>)>;

    // Without a capacity probe the volume's free space is read; without a
    // notice presenter none is shown.
    ModelDownloads(ModelManagerPrivate& store, ModelDiskSpacePolicy diskSpacePolicy,
                   AvailableDiskCapacity availableDiskCapacity, PresentModelSyncHUD presentModelSyncHUD);
    ModelDownloads(const ModelDownloads&) = delete;
    ModelDownloads& operator=(const ModelDownloads&) = delete;

    // The reservation -------------------------------------------------------
    void setIsDownloading(bool value);
    // Waits, without spinning, until the download reservation is free; false
    // when the calling task was cancelled first (nothing touched then).
    concurrency::Task<bool> waitForFreeReservation();

    // One file and the room for it -----------------------------------------
    concurrency::Task<void> downloadFile(ManifestItem item, std::shared_ptr<Progress> progress);
    // Throws ModelError::insufficientSpace when the models folder's volume
    // has less room than the disk-space policy asks for these items. The
    // check is never skipped: when the probe has no answer for the folder
    // (not made yet), the nearest folder above it that it answers for
    // stands in; with no answer at all the download is refused.
    void ensureDiskSpace(const std::vector<ManifestItem>& items, std::int64_t totalBytes);

    // Progress ----------------------------------------------------------------
    const std::shared_ptr<Progress>& rootProgress() const noexcept { return rootProgress_; }
    void installRootProgress(std::shared_ptr<Progress> progress);
    void updateProgress(double fraction, std::int64_t completed, std::int64_t total);

    // The required-model sync (ModelDownloads+Sync.cpp) ---------------------------
    concurrency::Task<void> ensureRequiredModelsReady(bool isFirstRun, std::optional<VTraceContext> context);
    concurrency::Task<std::set<std::string>> identifyRequiredFiles();
    concurrency::Task<std::pair<std::vector<ManifestItem>, std::int64_t>> calculateItemsToDownload(
        std::set<std::string> requiredFiles);
    void handleNetworkChange(NetworkPathStatus status);
    const Handle& syncTask() const noexcept { return syncTask_; }

    // On-demand downloads (ModelDownloads+OnDemand.cpp) ----------------------------
    // Runs `operation` holding the reservation and the models folder's lock;
    // the reservation is released only once the operation has ended.
    concurrency::Task<void> runDirectDownload(std::function<concurrency::Task<void>()> operation);
    concurrency::Task<void> finishDirectDownload();
    enum class ForeignErrorWrap { networkError, unknown };
    // Publishes a failure of an on-demand download (or nothing, for a
    // cancellation); true when it was a failure.
    concurrency::Task<bool> reportDirectDownloadFailure(std::exception_ptr error, ForeignErrorWrap wrap);
    concurrency::Task<void> ensureWhisperModel(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                               std::int64_t units);
    concurrency::Task<void> ensureParakeetModels();
    concurrency::Task<void> performModelDownloads(std::optional<ManifestItem> binItem,
                                                  std::optional<ManifestItem> coreMLItem,
                                                  std::shared_ptr<Progress> progress);
    const Handle& directDownloadTask() const noexcept { return directDownloadTask_; }

    // Stopping ------------------------------------------------------------------
    void cancelSync();
    void cancelDirectDownload();
    void cancelRootProgress();
    // Cancels the sync and lets go of it.
    void endSync();
    // Lets go of the root progress and stops observing it.
    void endProgress();

private:
    void attachProgressObserver(const std::shared_ptr<Progress>& progress);

    concurrency::Task<void> syncBody(std::string traceID);
    concurrency::Task<void> performBatchDownloads(std::vector<ManifestItem> items, std::int64_t totalBytes);
    concurrency::Task<void> handleAllModelsUpToDate(VTraceSpan mainSpan);
    concurrency::Task<void> handleSyncError(std::exception_ptr error, VTraceSpan mainSpan);

    concurrency::Task<void> ensureWhisperModelReserved(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                                       std::int64_t units);
    concurrency::Task<void> ensureParakeetModelsReserved();

    ModelManagerPrivate& store_;
    ModelDiskSpacePolicy diskSpacePolicy_;
    AvailableDiskCapacity availableDiskCapacity_;
    PresentModelSyncHUD presentModelSyncHUD_;
    Handle syncTask_;
    Handle directDownloadTask_;
    // Waiters for the reservation, woken when isDownloading falls.
    std::vector<concurrency::AsyncStream<bool>::Continuation> reservationWaiters_;
    std::shared_ptr<Progress> rootProgress_;
    std::unique_ptr<ProgressObservation> progressObservation_;
    std::int64_t lastBytesCount_ = 0;
    concurrency::Clock::Instant lastSpeedUpdateTime_;
    std::optional<concurrency::Clock::Instant> lastProgressUpdateTime_; // none: the distant past
    ByteCountFormatter byteFormatter_;
};

} // namespace voxlet::detail
