#include "VoxletCore/Models/StreamingDownloadDelegate.hpp"

#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/HTTPContentRange.hpp"
#include "VoxletCore/Models/ModelError.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace voxlet {

namespace {

// `left` bytes still expected plus the one that proves a body too long,
// saturated at the 64-bit limit.
std::int64_t roomUpTo(std::int64_t left) {
    return left == std::numeric_limits<std::int64_t>::max() ? left : left + 1;
}

} // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(FileManagerProviding& fileManager, std::filesystem::path tempDest,
                                                     std::int64_t existingSize,
                                                     std::optional<std::int64_t> requiredSize,
                                                     ProgressHandler onProgress, CompletionHandler onComplete,
                                                     bool hashing, DigestKind digestKind)
    : fileManager_(fileManager), tempDest_(std::move(tempDest)), existingSize_(existingSize),
      requiredSize_(requiredSize), onProgress_(std::move(onProgress)), onComplete_(std::move(onComplete)),
      expectedCompletedSize_(requiredSize), hashing_(hashing), digestKind_(digestKind) {}

std::filesystem::path StreamingDownloadDelegate::validatorFile(const std::filesystem::path& tempDest) {
    auto path = tempDest;
    path += ".validator";
    return path;
}

std::optional<std::string> StreamingDownloadDelegate::readValidator(FileManagerProviding& fileManager,
                                                                    const std::filesystem::path& tempDest) {
    try {
        FileOpenOptions options;
        options.noFollow = true;
        options.nonBlocking = true;
        const auto file = fileManager.openForReading(validatorFile(tempDest), options);
        if (file->attributes().type != FileType::regular) return std::nullopt;
        std::string text(1025, '\0');
        text.resize(file->read(text.data(), text.size()));
        // A header value: one line of printable characters.
        if (text.size() > 1024) return std::nullopt;
        for (const char c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
        }
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string StreamingDownloadDelegate::validatorOf(const HTTPResponseHead& head) {
    // "If-Range" takes a strong entity tag only; a weak one is no validator.
    if (const auto tag = head.header("ETag"); tag && tag->size() >= 2 && tag->front() == '"' && tag->back() == '"') {
        return *tag;
    }
    if (const auto date = head.header("Last-Modified"); date && !date->empty()) return *date;
    return {};
}

void StreamingDownloadDelegate::keepValidator() {
    // Written before the first byte of the answer reaches the file, so the
    // bytes on disk never outlive a validator that names others.
    try {
        const std::vector<std::uint8_t> bytes(validator_.begin(), validator_.end());
        fileManager_.writeAtomically(validatorFile(tempDest_), bytes);
    } catch (const std::exception& error) {
        // Without it a resume asks for the range alone; the digest decides.
        vlog(VLogLevel::warning, "{}", "HTTPModelDownloader: Could not keep the validator of " +
                                           tempDest_.filename().string() + ": " + FileManagerError::reasonOf(error));
        try {
            fileManager_.removeItem(validatorFile(tempDest_));
        } catch (const std::exception&) {
        }
    }
}

bool StreamingDownloadDelegate::refuseSize(const std::string& announced) {
    // The listed size cannot be met by this file: what an earlier transfer
    // left of it is of no use either.
    for (const auto& path : {tempDest_, validatorFile(tempDest_)}) {
        try {
            if (fileManager_.fileExists(path.string())) fileManager_.removeItem(path);
        } catch (const std::exception& removal) {
            vlog(VLogLevel::warning, "{}", "HTTPModelDownloader: Could not remove " + path.filename().string() + ": " +
                                               FileManagerError::reasonOf(removal));
        }
    }
    complete(std::make_exception_ptr(ModelError::unknown("Announced size " + announced + " differs from the expected " +
                                                         std::to_string(*requiredSize_) + " bytes")));
    return false;
}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    closeFile(false);
    if (digest_) digest_->abandon();
}


void StreamingDownloadDelegate::fail(std::exception_ptr error, bool discardFile) {
    closeFile(false);
    if (discardFile && !isCompleted_) {
        try {
            if (fileManager_.fileExists(validatorFile(tempDest_).string())) fileManager_.removeItem(validatorFile(tempDest_));
            fileManager_.removeItem(tempDest_);
        } catch (const std::exception& removal) {
            vlog(VLogLevel::warning, "{}", "HTTPModelDownloader: Could not remove " + tempDest_.filename().string() + ": " +
                                    FileManagerError::reasonOf(removal));
        }
    }
    complete(error);
}

void StreamingDownloadDelegate::complete(std::exception_ptr error) {
    if (isCompleted_) {
        return;
    }
    isCompleted_ = true;
    if (error && digest_) {
        digest_->abandon();
    }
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
    vlog(VLogLevel::debug, "{}", "HTTPModelDownloader: Response HTTP " + std::to_string(head.status) + " for " +
                          tempDest_.filename().string());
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
    } else if (requiredSize_) {
        // A whole file announced at another size than the manifest's can
        // never verify: refused before a byte of it is written.
        const auto length = head.header("Content-Length");
        if (length) {
            std::int64_t announced = -1;
            try {
                std::size_t used = 0;
                announced = std::stoll(*length, &used);
                if (used != length->size()) {
                    announced = -1;
                }
            } catch (const std::exception&) {
                announced = -1;
            }
            if (announced != *requiredSize_) return refuseSize(*length);
        }
    }
    validator_ = validatorOf(head);
    return openFile(head.status);
}

bool StreamingDownloadDelegate::openFile(long status) {
    try {
        if (status == 206 && existingSize_ > 0) {
            // The answer continues the bytes on disk: each chunk is written
            // at its place after them, in the file itself, never through a
            // link that took its place.
            fileHandle_ = fileManager_.openRegularFileForWriting(tempDest_);
            keepValidator();
            effectiveInitialOffset_ = existingSize_;
            writeBackStart_ = existingSize_;
            if (hashing_) {
                digest_ = FollowingDigest::start(fileManager_, tempDest_, digestKind_, requiredSize_.value_or(0));
                digest_->advance(existingSize_);
            }
            return true;
        }
        // The server sent the whole file: it is written from the first byte
        // into a file made afresh, so no link at the path is followed.
        try {
            fileHandle_ = fileManager_.createFileAfresh(tempDest_, 0644);
        } catch (const FileManagerError& error) {
            if (error.code() != EEXIST) {
                complete(std::make_exception_ptr(ModelError::unknown("Failed to create file at " + tempDest_.string())));
                return false;
            }
            // Something that is not a file holds the path (a folder): the
            // attempt to open it says what.
            fileHandle_ = fileManager_.openRegularFileForWriting(tempDest_);
            fileHandle_->truncate(0);
        }
        keepValidator();
        effectiveInitialOffset_ = 0;
        writeBackStart_ = 0;
        if (hashing_) {
            digest_ = FollowingDigest::start(fileManager_, tempDest_, digestKind_, requiredSize_.value_or(0));
        }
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
    const std::int64_t written = effectiveInitialOffset_ + receivedBytes_;
    std::size_t count = size;
    if (expectedCompletedSize_) {
        // One byte past the expected size is enough to know the body is too
        // long; nothing beyond it reaches the disk. (The room is worked out
        // without a sum that could pass the 64-bit limit.)
        const std::int64_t room =
            written > *expectedCompletedSize_ ? 0 : roomUpTo(*expectedCompletedSize_ - written);
        count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), room));
    }
    try {
        fileHandle_->writeAt(written, data, count);
    } catch (const std::exception& failure) {
        const std::string description = FileManagerError::reasonOf(failure);
        vlog(VLogLevel::error, "{}", "HTTPModelDownloader: Failed to write: " + description);
        // On a full disk the partial file only keeps the disk full.
        const auto* fileError = dynamic_cast<const FileManagerError*>(&failure);
        const bool diskFull = fileError && (fileError->code() == ENOSPC || fileError->code() == EDQUOT);
        fail(std::make_exception_ptr(ModelError::unknown("Write error: " + description)), diskFull);
        return false;
    }
    receivedBytes_ += static_cast<std::int64_t>(count);
    const std::int64_t total = effectiveInitialOffset_ + receivedBytes_;
    if (expectedCompletedSize_ && total > *expectedCompletedSize_) {
        vlog(VLogLevel::error, "{}", "HTTPModelDownloader: Body of " + tempDest_.filename().string() +
                              " runs past the expected " + std::to_string(*expectedCompletedSize_) + " bytes");
        const ModelError error = expectedResponseBytes_
                                     ? ModelError::unknown("Incomplete range response")
                                     : ModelError::unknown("Incomplete download: received " + std::to_string(total) +
                                                           " of " + std::to_string(*expectedCompletedSize_) + " bytes");
        fail(std::make_exception_ptr(error), true);
        return false;
    }
    if (digest_) {
        digest_->advance(total);
    }
    startWriteBack(false);
    if (onProgress_) {
        onProgress_(total);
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
            failure = FileManagerError::reasonOf(error);
        }
    }
    try {
        file->close();
    } catch (const std::exception& error) {
        // Only a file that was to be kept reports a failed close.
        if (!failure && flush) {
            failure = FileManagerError::reasonOf(error);
        }
    }
    if (failure) {
        vlog(VLogLevel::error, "{}", "HTTPModelDownloader: Failed to close file handle: " + *failure);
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
        if (digest_) {
            digest_->finish(total);
        }
        complete(nullptr);
    }
}

} // namespace voxlet
