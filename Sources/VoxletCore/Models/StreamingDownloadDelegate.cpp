#include "VoxletCore/Models/StreamingDownloadDelegate.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/HTTPContentRange.hpp"
#include "VoxletCore/Models/ModelError.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace voxlet {

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path tempDest, std::int64_t existingSize,
                                                     std::optional<std::int64_t> requiredSize,
                                                     ProgressHandler onProgress, CompletionHandler onComplete)
    : tempDest_(std::move(tempDest)), existingSize_(existingSize), requiredSize_(requiredSize),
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
            fileHandle_ = ::open(tempDest_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fileHandle_ < 0 || ::lseek(fileHandle_, 0, SEEK_END) < 0) {
                throw std::system_error(errno, std::generic_category(), "Cannot open " + tempDest_.string());
            }
            effectiveInitialOffset_ = existingSize_;
            writeBackStart_ = existingSize_;
            return true;
        }
        // The server sent the whole file: write it again from the first byte.
        std::error_code exists;
        if (!std::filesystem::exists(tempDest_, exists)) {
            const int created = ::open(tempDest_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (created < 0 && errno != EEXIST) {
                complete(std::make_exception_ptr(ModelError::unknown("Failed to create file at " + tempDest_.string())));
                return false;
            }
            if (created >= 0) {
                ::close(created);
            }
        }
        fileHandle_ = ::open(tempDest_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fileHandle_ < 0 || ::ftruncate(fileHandle_, 0) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot open " + tempDest_.string());
        }
        effectiveInitialOffset_ = 0;
        writeBackStart_ = 0;
        return true;
    } catch (...) {
        closeFile(false);
        complete(std::current_exception());
        return false;
    }
}

bool StreamingDownloadDelegate::didReceiveData(const char* data, std::size_t size) {
    if (isCompleted_ || fileHandle_ < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fileHandle_, data + written, size - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const std::string description = std::strerror(errno);
            VLog::shared()->error("HTTPModelDownloader: Failed to write: " + description, VLogCategory::app);
            complete(std::make_exception_ptr(ModelError::unknown("Write error: " + description)));
            return false;
        }
        written += static_cast<std::size_t>(count);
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
    if (fileHandle_ < 0 || (!all && written - writeBackStart_ < writeBackStretch)) {
        return;
    }
    ::sync_file_range(fileHandle_, writeBackStart_, written - writeBackStart_, SYNC_FILE_RANGE_WRITE);
    writeBackStart_ = written;
}

void StreamingDownloadDelegate::closeFile(bool flush) {
    if (fileHandle_ < 0) {
        return;
    }
    const int fd = fileHandle_;
    fileHandle_ = -1;
    int failure = 0;
    if (flush && ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0 && flush) {
        failure = errno;
    }
    if (failure != 0) {
        VLog::shared()->error("HTTPModelDownloader: Failed to close file handle: " + std::string(std::strerror(failure)),
                              VLogCategory::app);
        complete(std::make_exception_ptr(
            ModelError::unknown("Failed to finalize download: " + std::string(std::strerror(failure)))));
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
