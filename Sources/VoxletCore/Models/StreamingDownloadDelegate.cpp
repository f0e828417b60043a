#include "VoxletCore/Models/StreamingDownloadDelegate.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/HTTPContentRange.hpp"
#include "VoxletCore/Models/ModelError.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace voxlet {

namespace {

// The system's words for why a file call failed ("No space left on device"),
// as the messages of a failed download quote them.
std::string reasonOf(const std::exception& failure) {
    if (const auto* fileError = dynamic_cast<const FileManagerError*>(&failure)) {
        return std::strerror(fileError->code());
    }
    return failure.what();
}

} // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(FileManagerProviding& fileManager, std::filesystem::path tempDest,
                                                     std::int64_t existingSize,
                                                     std::optional<std::int64_t> requiredSize,
                                                     ProgressHandler onProgress, CompletionHandler onComplete)
    : fileManager_(fileManager), tempDest_(std::move(tempDest)), existingSize_(existingSize),
      requiredSize_(requiredSize),
      onProgress_(std::move(onProgress)), onComplete_(std::move(onComplete)), expectedCompletedSize_(requiredSize) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() { closeFile(false); }

void StreamingDownloadDelegate::complete(std::exception_ptr error) {
    if (isCompleted_) {
        return;
    }
    isCompleted_ = true;
    onComplete_(error);
}

bool StreamingDownloadDelegate::didReceiveResponse(const HTTPResponseHead& head) {
    if (head.status == 0) {
        complete(std::make_exception_ptr(ModelError::networkError("Invalid response")));
        return false;
    }
    if (head.status == 416) {
        complete(std::make_exception_ptr(ModelError::rangeNotSatisfiable()));
        return false;
    }
    if (head.status != 200 && head.status != 206) {
        complete(std::make_exception_ptr(ModelError::networkError("HTTP " + std::to_string(head.status))));
        return false;
    }
    VLog::shared()->debug("HTTPModelDownloader: Response HTTP " + std::to_string(head.status) + " for " +
                              tempDest_.filename().string(),
                          VLogCategory::app);
    if (head.status == 206) {
        const auto header = head.header("Content-Range");
        const auto range = header ? HTTPContentRange::parse(*header) : std::nullopt;
        if (!range || range->start != existingSize_) {
            complete(std::make_exception_ptr(ModelError::unknown("Resume offset mismatch")));
            return false;
        }
        const std::int64_t expected = requiredSize_.value_or(range->total.value_or(0));
        if (expected <= 0 || range->end != expected - 1 || (range->total && *range->total != expected)) {
            complete(std::make_exception_ptr(ModelError::unknown("Incomplete Content-Range")));
            return false;
        }
        expectedCompletedSize_ = expected;
        expectedResponseBytes_ = range->end - range->start + 1;
    }
    return openFile(head.status);
}

bool StreamingDownloadDelegate::openFile(long status) {
    try {
        if (status == 206 && existingSize_ > 0) {
            // The answer continues the bytes on disk: each chunk is written
            // at its place after them.
            fileHandle_ = fileManager_.openForWriting(tempDest_);
            effectiveInitialOffset_ = existingSize_;
            writeBackStart_ = existingSize_;
            return true;
        }
        // The server sent the whole file: write it again from the first byte.
        if (!fileManager_.fileExists(tempDest_.string())) {
            FileOpenOptions create;
            create.create = true;
            create.exclusive = true;
            create.posixPermissions = 0644;
            try {
                fileHandle_ = fileManager_.openForWriting(tempDest_, create);
            } catch (const FileManagerError& error) {
                if (error.code() != EEXIST) {
                    complete(std::make_exception_ptr(
                        ModelError::unknown("Failed to create file at " + tempDest_.string())));
                    return false;
                }
            }
        }
        if (!fileHandle_) {
            fileHandle_ = fileManager_.openForWriting(tempDest_);
        }
        fileHandle_->truncate(0);
        effectiveInitialOffset_ = 0;
        writeBackStart_ = 0;
        return true;
    } catch (const FileManagerError& error) {
        closeFile(false);
        complete(std::make_exception_ptr(
            std::system_error(error.code(), std::generic_category(), "Cannot open " + tempDest_.string())));
        return false;
    } catch (...) {
        closeFile(false);
        complete(std::current_exception());
        return false;
    }
}

bool StreamingDownloadDelegate::didReceiveData(const char* data, std::size_t size) {
    if (isCompleted_ || !fileHandle_) {
        return false;
    }
    try {
        fileHandle_->writeAt(effectiveInitialOffset_ + receivedBytes_, data, size);
    } catch (const std::exception& failure) {
        const std::string description = reasonOf(failure);
        VLog::shared()->error("HTTPModelDownloader: Failed to write: " + description, VLogCategory::app);
        complete(std::make_exception_ptr(ModelError::unknown("Write error: " + description)));
        return false;
    }
    receivedBytes_ += static_cast<std::int64_t>(size);
    startWriteBack(false);
    if (onProgress_) {
        onProgress_(effectiveInitialOffset_ + receivedBytes_);
    }
    return true;
}

void StreamingDownloadDelegate::startWriteBack(bool all) {
    // The file is forced to disk when the transfer ends. Handing the kernel
    // each finished stretch as it arrives lets the disk write while the
    // network delivers, so that final flush has little left to do.
    const std::int64_t written = effectiveInitialOffset_ + receivedBytes_;
    if (!fileHandle_ || (!all && written - writeBackStart_ < writeBackStretch)) {
        return;
    }
    fileHandle_->startWriteBack(writeBackStart_, written - writeBackStart_);
    writeBackStart_ = written;
}

void StreamingDownloadDelegate::closeFile(bool flush) {
    if (!fileHandle_) {
        return;
    }
    const std::unique_ptr<FileHandle> file = std::move(fileHandle_);
    std::optional<std::string> failure;
    if (flush) {
        try {
            file->synchronize();
        } catch (const std::exception& error) {
            failure = reasonOf(error);
        }
    }
    try {
        file->close();
    } catch (const std::exception& error) {
        // Only a file that was to be kept reports a failed close.
        if (!failure && flush) {
            failure = reasonOf(error);
        }
    }
    if (failure) {
        VLog::shared()->error("HTTPModelDownloader: Failed to close file handle: " + *failure, VLogCategory::app);
        complete(std::make_exception_ptr(ModelError::unknown("Failed to finalize download: " + *failure)));
    }
}

void StreamingDownloadDelegate::didComplete(std::exception_ptr error) {
    closeFile(true);
    if (error) {
        complete(error);
        return;
    }
    const std::int64_t total = effectiveInitialOffset_ + receivedBytes_;
    if (expectedResponseBytes_ && *expectedResponseBytes_ != receivedBytes_) {
        complete(std::make_exception_ptr(ModelError::unknown("Incomplete range response")));
    } else if (expectedCompletedSize_ && *expectedCompletedSize_ != total) {
        complete(std::make_exception_ptr(ModelError::unknown("Incomplete download: received " + std::to_string(total) +
                                                             " of " + std::to_string(*expectedCompletedSize_) +
                                                             " bytes")));
    } else {
        complete(nullptr);
    }
}

} // namespace voxlet
