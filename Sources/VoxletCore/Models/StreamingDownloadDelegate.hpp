#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/FollowingDigest.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Platform/HTTPTransfer.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace voxlet {

// Writes the body of one model-file transfer into its temporary file and
// decides the transfer's outcome from the answer: the status, the announced
// length or range, the bytes written and the size expected. Runs on the
// transfer's thread; the first outcome wins. Every open, write, fsync and
// removal of the file goes through `fileManager`, which must outlive the
// delegate.
//
// With an expected size, a whole file announced at another size is refused
// before a byte is written (and a partial file left from before is removed:
// the listed size cannot be met), no more than that size plus one byte is ever written
// (the one byte proves the body too long), progress never passes the size,
// and a file that can never verify (too long, or cut short by a full disk)
// is removed. With `hashing`, the digest of `digestKind` of the file is taken while its bytes
// are written (FollowingDigest), from its first byte, so a resumed file's
// kept part counts too.
class VOXLET_CORE_EXPORT StreamingDownloadDelegate : public HTTPTransferDelegate {
public:
    using ProgressHandler = std::function<void(std::int64_t bytesOnDisk)>;
    using CompletionHandler = std::function<void(std::exception_ptr error)>;

    StreamingDownloadDelegate(FileManagerProviding& fileManager, std::filesystem::path tempDest,
                              std::int64_t existingSize, std::optional<std::int64_t> requiredSize,
                              ProgressHandler onProgress,
                              CompletionHandler onComplete, bool hashing = false,
                              DigestKind digestKind = DigestKind::md5);
    ~StreamingDownloadDelegate() override;

    bool didReceiveResponse(const HTTPResponseHead& head) override;
    bool didReceiveData(const char* data, std::size_t size) override;
    void didComplete(std::exception_ptr error) override;

    // With `hashing`, once the file was opened: the digest being taken of
    // it; finished when the transfer completed without error.
    std::shared_ptr<FollowingDigest> digest() const { return digest_; }

    // Beside the temporary file, once an answer's bytes are written to it:
    // the validator the answering host gave for them, for the "If-Range" of
    // a later resume. A strong entity tag, else the Last-Modified date, else
    // nothing (an empty file).
    static std::filesystem::path validatorFile(const std::filesystem::path& tempDest);
    // The kept validator: none when no file reads, "" when the host gave none.
    static std::optional<std::string> readValidator(FileManagerProviding& fileManager,
                                                    const std::filesystem::path& tempDest);
    // The validator of an answer, "" for none.
    static std::string validatorOf(const HTTPResponseHead& head);

private:
    void complete(std::exception_ptr error);
    bool refuseSize(const std::string& announced);
    void keepValidator();
    bool openFile(long status);
    void closeFile(bool flush);
    void startWriteBack(bool all);
    void fail(std::exception_ptr error, bool discardFile);

    static constexpr std::int64_t writeBackStretch = 8 * 1024 * 1024;

    FileManagerProviding& fileManager_;
    const std::filesystem::path tempDest_;
    const std::int64_t existingSize_;
    const std::optional<std::int64_t> requiredSize_;
    const ProgressHandler onProgress_;
    const CompletionHandler onComplete_;

    std::unique_ptr<FileHandle> fileHandle_;
    std::int64_t receivedBytes_ = 0;
    std::int64_t effectiveInitialOffset_ = 0;
    std::optional<std::int64_t> expectedCompletedSize_;
    std::optional<std::int64_t> expectedResponseBytes_;
    std::string validator_;
    bool isCompleted_ = false;
    std::int64_t writeBackStart_ = 0; // the first byte not yet handed to write-back
    const bool hashing_;
    const DigestKind digestKind_;
    std::shared_ptr<FollowingDigest> digest_;
};

} // namespace voxlet
