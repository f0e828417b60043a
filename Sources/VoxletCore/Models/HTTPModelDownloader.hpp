#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/ModelDownloaderConfiguration.hpp"
#include "VoxletCore/Models/ModelDownloading.hpp"

#include <memory>
#include <optional>

namespace voxlet {

class FileSystemActor;
struct HTTPRequest;

// Fetches the manifest and model files over HTTP (libcurl). A file is
// streamed into "<destination>.tmp"; an interrupted download of a file of at
// least 5 MiB resumes from the bytes on disk ("Range", "If-Range") after its
// first 8 KiB have been compared with the host's; the range of every partial
// answer is checked; the finished file is checked by size and MD5 (taken as
// the bytes are written) and moved onto the destination through
// FileSystemActor. The downloader never retries; the partial file survives
// failures and cancellations, except one that can never verify (a body
// longer than the expected size, a file cut short by a full disk). The
// temporary file is never written through a link: a link found there is
// removed, and a file written from its first byte is created afresh.
//
// Every file call of a download (the writes of the body, its fsync, the
// reads of the head sample and of the digest, the move and the removals)
// goes through the one file manager of the actor, so a manager injected
// there sees the whole download.
class VOXLET_CORE_EXPORT HTTPModelDownloader final : public ModelDownloading {
public:
    // On the shared actor, whose manager is the live one.
    explicit HTTPModelDownloader(ModelDownloaderConfiguration configuration);
    // On `fileSystem` and its manager; the actor must outlive the downloader.
    HTTPModelDownloader(ModelDownloaderConfiguration configuration, FileSystemActor& fileSystem);

    const ModelDownloaderConfiguration& configuration() const noexcept { return configuration_; }

    concurrency::Task<std::vector<ManifestItem>> fetchManifest() override;
    concurrency::Task<void> downloadFile(std::string key, std::filesystem::path destination, DownloadOptions options,
                                         ProgressHandler onProgress) override;

    // downloadFile from `url` (a publisher's address of the file) rather than
    // from the base address; `key` names the file in messages and checks.
    concurrency::Task<void> downloadFrom(std::string url, std::string key, std::filesystem::path destination,
                                         DownloadOptions options, ProgressHandler onProgress);

    // "the model host at <base address>".
    std::string sourceDescription() const override;

    // A download returns only after the digest it was given matched.
    bool verifiesDigest() const override { return true; }

    // Files smaller than this are always fetched again from the start.
    static constexpr std::int64_t minimumResumableSize = 5 * 1024 * 1024;
    // How much of the file head sampling compares.
    static constexpr std::size_t headSampleBytes = 8192;
    // The largest manifest read; a longer one fails before more is fetched.
    static constexpr std::size_t maximumManifestBytes = 16 * 1024 * 1024;

private:
    struct StreamingDownloadContext;

    HTTPRequest request(const std::string& url) const;
    concurrency::Task<bool> verifyLocalHead(std::string url, std::filesystem::path localURL);
    concurrency::Task<std::optional<std::string>> performStreamingDownload(StreamingDownloadContext context, ProgressHandler onProgress);
    concurrency::Task<void> finalizeDownload(std::filesystem::path from, std::filesystem::path to);

    ModelDownloaderConfiguration configuration_;
    FileSystemActor& fileSystem_;
};

} // namespace voxlet
