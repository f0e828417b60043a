#include "VoxletCore/Models/HTTPModelDownloader.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CheckedContinuation.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/HTTPTransfer.hpp"
#include "VoxletCore/Models/ContentDigest.hpp"
#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Models/ModelFileDigest.hpp"
#include "VoxletCore/Models/StreamingDownloadDelegate.hpp"

#include <mutex>
#include <vector>
#include <cctype>
#include <algorithm>
#include <system_error>

namespace voxlet {

using namespace concurrency;

namespace {

using CompletionHandler = std::function<void(std::exception_ptr)>;
using DelegateFactory = std::function<std::shared_ptr<HTTPTransferDelegate>(CompletionHandler)>;

// The one state a transfer shares with the cancellation handler, which may
// run on any thread, also before the transfer has started.
class TransferControl {
public:
    void install(HTTPTransfer transfer) {
        std::lock_guard lock(mutex_);
        transfer_.emplace(std::move(transfer));
        if (isCancelled_) {
            transfer_->cancel();
        }
    }
    void cancel() {
        std::lock_guard lock(mutex_);
        isCancelled_ = true;
        if (transfer_) {
            transfer_->cancel();
        }
    }

private:
    std::mutex mutex_;
    bool isCancelled_ = false;
    std::optional<HTTPTransfer> transfer_;
};

Task<void> awaitTransfer(HTTPRequest request, DelegateFactory makeDelegate, std::shared_ptr<TransferControl> control) {
    auto body = [&](CheckedThrowingContinuation<void> continuation) {
        CompletionHandler onComplete = [continuation](std::exception_ptr error) {
            if (error) {
                continuation.resumeThrowing(error);
            } else {
                continuation.resume();
            }
        };
        control->install(HTTPTransfer::start(std::move(request), makeDelegate(std::move(onComplete))));
    };
    co_await withCheckedThrowingContinuation<void>(body);
}

// Runs one transfer to its end; cancelling the calling task cancels it, also
// before it has got going.
Task<void> runTransfer(HTTPRequest request, DelegateFactory makeDelegate) {
    auto control = std::make_shared<TransferControl>();
    auto onCancel = [control] { control->cancel(); };
    auto transfer = awaitTransfer(std::move(request), std::move(makeDelegate), control);
    std::exception_ptr failure;
    try {
        co_await withTaskCancellationHandler(std::move(transfer), onCancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // A transfer stopped by a cancel of the task ends as a cancellation,
    // whatever it reported.
    checkCancellation();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Keeps the status and up to `limit` bytes of the body of a short request;
// a body beyond that is not fetched.
class CollectingDelegate : public HTTPTransferDelegate {
public:
    struct Result {
        long status = 0;
        std::string body;
    };

    CollectingDelegate(std::shared_ptr<Result> result, std::size_t limit, CompletionHandler onComplete)
        : result_(std::move(result)), limit_(limit), onComplete_(std::move(onComplete)) {}

    bool didReceiveResponse(const HTTPResponseHead& head) override {
        result_->status = head.status;
        return true;
    }
    bool didReceiveData(const char* data, std::size_t size) override {
        const std::size_t room = limit_ - result_->body.size();
        result_->body.append(data, std::min(room, size));
        if (result_->body.size() >= limit_) {
            haveEnough_ = true;
            return false;
        }
        return true;
    }
    void didComplete(std::exception_ptr error) override { onComplete_(haveEnough_ ? nullptr : error); }

private:
    std::shared_ptr<Result> result_;
    std::size_t limit_;
    CompletionHandler onComplete_;
    bool haveEnough_ = false;
};

Task<CollectingDelegate::Result> fetch(HTTPRequest request, std::size_t limit) {
    auto result = std::make_shared<CollectingDelegate::Result>();
    DelegateFactory makeDelegate = [result, limit](CompletionHandler onComplete) {
        return std::make_shared<CollectingDelegate>(result, limit, std::move(onComplete));
    };
    co_await runTransfer(std::move(request), std::move(makeDelegate));
    co_return std::move(*result);
}

// Up to `count` bytes from the start of a file; throws when it cannot be read.
std::string readHead(FileManagerProviding& fileManager, const std::filesystem::path& path, std::size_t count) {
    try {
        FileOpenOptions options;
        options.noFollow = true;
        options.nonBlocking = true;
        const auto file = fileManager.openForReading(path, options);
        std::string bytes(count, '\0');
        bytes.resize(file->read(bytes.data(), count));
        return bytes;
    } catch (const FileManagerError& error) {
        throw std::system_error(error.code(), std::generic_category(), "Cannot read " + path.string());
    }
}

Task<void> removeIgnoringFailure(FileSystemActor& fileSystem, std::filesystem::path path) {
    try {
        co_await fileSystem.removeItem(std::move(path));
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
}

// The folders of `key` (a relative path) below the folder `destination`
// is `key` in, each made or checked without following a link: a folder
// link there would put the file outside the models folder.
Task<void> makeFoldersWithoutLinks(FileSystemActor& fileSystem, std::filesystem::path destination, std::string key) {
    // The destination ends with the key's components (in any letter case);
    // what is above them is the models folder.
    auto root = destination;
    std::filesystem::path relative = std::filesystem::path(key).parent_path();
    std::vector<std::string> components;
    for (const auto& component : std::filesystem::path(key)) components.push_back(component.string());
    for (auto component = components.rbegin(); component != components.rend(); ++component) {
        const auto name = root.filename().string();
        const bool same = name.size() == component->size() &&
                          std::equal(name.begin(), name.end(), component->begin(), [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
        if (!same) {
            // A destination elsewhere: only its own folder is made.
            root = destination.parent_path();
            relative.clear();
            break;
        }
        root = root.parent_path();
    }
    FileSystemActor::Decision walk = [root, relative, key](FileManagerProviding& fileManager)
        -> std::optional<IsolatedFileMutation> {
        try {
            fileManager.createFoldersWithoutLinks(root, relative);
        } catch (const FileManagerError& error) {
            if (error.code() != ELOOP && error.code() != ENOTDIR) throw;
            throw ModelError::unknown("Refused to write " + key + ": " + error.description());
        }
        return std::nullopt;
    };
    co_await fileSystem.mutate(destination, std::move(walk));
}

// The partial file and the validator kept beside it.
Task<void> discardPartial(FileSystemActor& fileSystem, std::filesystem::path tempDest) {
    co_await removeIgnoringFailure(fileSystem, StreamingDownloadDelegate::validatorFile(tempDest));
    co_await removeIgnoringFailure(fileSystem, std::move(tempDest));
}

std::filesystem::path temporaryFile(const std::filesystem::path& destination) {
    auto path = destination;
    path += ".tmp";
    return path;
}

std::optional<FileAttributes> attributesAt(FileManagerProviding& fileManager, const std::filesystem::path& path) {
    try {
        return fileManager.attributesOfItem(path.string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

struct HTTPModelDownloader::StreamingDownloadContext {
    std::string key;
    std::string url;
    std::filesystem::path tempDest;
    std::int64_t existingSize = 0;
    DownloadOptions options;
};

HTTPModelDownloader::HTTPModelDownloader(ModelDownloaderConfiguration configuration)
    : HTTPModelDownloader(std::move(configuration), FileSystemActor::shared()) {}

HTTPModelDownloader::HTTPModelDownloader(ModelDownloaderConfiguration configuration, FileSystemActor& fileSystem)
    : configuration_(std::move(configuration)), fileSystem_(fileSystem) {}

HTTPRequest HTTPModelDownloader::request(const std::string& url) const {
    HTTPRequest request;
    request.url = url;
    request.headers = configuration_.headers();
    request.idleTimeout = configuration_.requestTimeout;
    request.totalTimeout = configuration_.resourceTimeout;
    // The test headers are meant for the loopback host alone: a redirect
    // must not carry them elsewhere.
    request.followRedirects = request.headers.empty();
    return request;
}

std::string HTTPModelDownloader::sourceDescription() const {
    return "the model host at " + configuration_.baseURL.value_or("(no valid address)");
}

Task<std::vector<ManifestItem>> HTTPModelDownloader::fetchManifest() {
    const auto url = configuration_.url("manifest.json");
    if (!url) {
        throw ModelError::unknown("Invalid base URL");
    }
    // One byte past the limit is enough to know the manifest is too large;
    // nothing beyond it is fetched.
    auto answer = co_await fetch(request(*url), maximumManifestBytes + 1);
    if (answer.status != 200) {
        throw ModelError::networkError("Failed to fetch manifest: " + std::to_string(answer.status));
    }
    if (answer.body.size() > maximumManifestBytes) {
        throw ModelError::unknown("The manifest is larger than " + std::to_string(maximumManifestBytes / (1024 * 1024)) +
                                  " MiB");
    }
    co_return ManifestItem::decodeManifest(answer.body);
}

Task<bool> HTTPModelDownloader::verifyLocalHead(std::string url, std::filesystem::path localURL) {
    auto sample = request(url);
    sample.headers.emplace_back("Range", "bytes=0-" + std::to_string(headSampleBytes - 1));
    // A host that ignores the range sends the whole file: only its head is kept.
    auto answer = co_await fetch(std::move(sample), headSampleBytes);
    if (answer.status != 200 && answer.status != 206) {
        throw ModelError::networkError("Head sampling failed with status " + std::to_string(answer.status));
    }
    const std::string local = readHead(fileSystem_.fileManager(), localURL, headSampleBytes);
    if (local.empty()) {
        co_return false;
    }
    co_return answer.body.size() >= local.size() && answer.body.compare(0, local.size(), local) == 0;
}

Task<void> HTTPModelDownloader::downloadFile(std::string key, std::filesystem::path destination,
                                             DownloadOptions options, ProgressHandler onProgress) {
    checkCancellation();
    if (!configuration_.baseURL) {
        throw ModelError::unknown("Invalid base URL");
    }
    if (!ManifestItem::isSafeRelativePath(key)) {
        throw ModelError::unknown("Invalid manifest path: " + key);
    }
    vlog(VLogLevel::debug, "{}", "HTTPModelDownloader: Downloading " + key + " from " + *configuration_.baseURL);
    auto url = *configuration_.url(key);
    co_await downloadFrom(std::move(url), std::move(key), std::move(destination), std::move(options),
                          std::move(onProgress));
}

Task<void> HTTPModelDownloader::downloadFrom(std::string url, std::string key, std::filesystem::path destination,
                                             DownloadOptions options, ProgressHandler onProgress) {
    checkCancellation();
    if (!ManifestItem::isSafeRelativePath(key)) {
        throw ModelError::unknown("Invalid manifest path: " + key);
    }
    if (options.requiredSize && !ManifestItem::isPlausibleSize(*options.requiredSize)) {
        throw ModelError::unknown("Invalid expected size for " + key + ": " + std::to_string(*options.requiredSize) +
                                  " bytes");
    }
    const auto tempDest = temporaryFile(destination);
    co_await makeFoldersWithoutLinks(fileSystem_, destination, key);

    std::int64_t offset = 0;
    if (options.forceRestart) {
        co_await discardPartial(fileSystem_, tempDest);
    } else if (const auto partial = attributesAt(fileSystem_.fileManager(), tempDest)) {
        if (partial->type == FileType::symbolicLink) {
            // Whatever a link there points to is not this download's: the
            // link goes, never written through.
            vlog(VLogLevel::warning, "{}", "HTTPModelDownloader: Removing a link at " + tempDest.string());
            FileSystemActor::Decision unlink = [tempDest](FileManagerProviding& fileManager)
                -> std::optional<IsolatedFileMutation> {
                const auto now = attributesAt(fileManager, tempDest);
                if (now && now->type == FileType::symbolicLink) return IsolatedFileMutation::remove();
                return std::nullopt;
            };
            co_await fileSystem_.mutate(tempDest, std::move(unlink));
        } else if (partial->type == FileType::regular) {
            offset = partial->size.value_or(0);
        }
    }

    if (!options.requiredSize || *options.requiredSize < minimumResumableSize) {
        // Small files and files of unknown size start over; the partial file
        // is truncated when the transfer opens it.
        offset = 0;
    } else if (offset > 0) {
        std::optional<bool> matched;
        std::exception_ptr failure;
        try {
            matched = co_await verifyLocalHead(url, tempDest);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            vlog(VLogLevel::warning, "{}", "HTTPModelDownloader: Head sampling failed for " + key +
                                    " (optimistic fallback): " + errorDescription(failure));
        } else if (*matched) {
            vlog(VLogLevel::debug, "{}", "HTTPModelDownloader: Head sampling matched for " + key + ". Resuming.");
        } else {
            vlog(VLogLevel::warning, "{}", "HTTPModelDownloader: Head mismatch for " + key + ". Restarting.");
            co_await discardPartial(fileSystem_, tempDest);
            offset = 0;
        }
    }

    if (offset > 0) {
        // The validator the host gave for the bytes on disk, when it was
        // kept beside them; a host that gave none is asked for the range
        // alone, and the digest taken from the first byte decides.
        if (const auto kept = StreamingDownloadDelegate::readValidator(fileSystem_.fileManager(), tempDest)) {
            options.etag = kept->empty() ? std::nullopt : std::optional<std::string>(*kept);
        }
    }
    // g++ 12: the context is named before it is passed to a co_await.
    StreamingDownloadContext context{key, url, tempDest, offset, options};
    // The digest taken while the body was written; none when no transfer ran
    // (a complete temporary file) or it could not be taken.
    std::optional<std::string> writtenDigest;
    if (options.requiredSize && offset == *options.requiredSize && !options.md5 && !options.etag) {
        // A file of the right size is only as good as what vouches for it:
        // with neither digest nor entity tag it is fetched again.
        vlog(VLogLevel::warning, "{}", "HTTPModelDownloader: Nothing to verify the complete temporary file of " + key +
                                " with. Restarting.");
        context.existingSize = 0;
        writtenDigest = co_await performStreamingDownload(std::move(context), onProgress);
    } else if (!options.requiredSize || offset < *options.requiredSize) {
        writtenDigest = co_await performStreamingDownload(std::move(context), onProgress);
    } else if (offset > *options.requiredSize) {
        co_await discardPartial(fileSystem_, tempDest);
        context.existingSize = 0;
        writtenDigest = co_await performStreamingDownload(std::move(context), onProgress);
    }

    if (options.md5) {
        // The bytes were hashed as they were written; only a file that came
        // to be without a transfer is read back.
        const DigestKind kind = ContentDigest::kindOf(*options.md5);
        auto digest = writtenDigest;
        if (!digest) {
            digest = co_await ModelFileDigest::calculate(tempDest, kind, fileSystem_.fileManager());
        }
        if (!digest || *digest != *options.md5) {
            const std::string name(ContentDigest::displayName(kind));
            vlog(VLogLevel::error, "{}", "HTTPModelDownloader: " + name + " mismatch for " + key +
                                  ". Keeping existing destination intact.");
            co_await discardPartial(fileSystem_, tempDest);
            if (kind == DigestKind::md5) throw ModelError::integrityFailure(key);
            throw ModelError::integrityFailure(key, "its " + name + " differs from the listed one, so the download "
                                                    "was removed");
        }
    }
    co_await finalizeDownload(tempDest, destination);
}

Task<std::optional<std::string>> HTTPModelDownloader::performStreamingDownload(StreamingDownloadContext context,
                                                                               ProgressHandler onProgress) {
    const DigestKind kind = ContentDigest::kindOf(context.options.md5.value_or(""));
    // A git blob id names the size first: without one the file is read back.
    const bool hashing = context.options.md5.has_value() &&
                         (kind != DigestKind::gitBlob || context.options.requiredSize.has_value());
    auto transfer = request(context.url);
    if (context.existingSize > 0) {
        transfer.headers.emplace_back("Range", "bytes=" + std::to_string(context.existingSize) + "-");
        if (context.options.etag) {
            // A host whose file changed answers with the whole file.
            transfer.headers.emplace_back("If-Range", *context.options.etag);
        }
    }
    FileManagerProviding* manager = &fileSystem_.fileManager();
    auto made = std::make_shared<std::shared_ptr<StreamingDownloadDelegate>>();
    DelegateFactory makeDelegate = [manager, context, onProgress, hashing, kind,
                                    made](CompletionHandler onComplete) {
        auto delegate = std::make_shared<StreamingDownloadDelegate>(*manager, context.tempDest, context.existingSize,
                                                                    context.options.requiredSize, onProgress,
                                                                    std::move(onComplete), hashing, kind);
        *made = delegate;
        return delegate;
    };
    std::exception_ptr failure;
    try {
        co_await runTransfer(std::move(transfer), std::move(makeDelegate));
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancelled()) {
        throw CancellationError();
    }
    if (!failure) {
        // The digest has followed the writes; what is left of it is the lag.
        const auto digest = *made ? (*made)->digest() : nullptr;
        if (!digest) {
            co_return std::nullopt;
        }
        co_return co_await digest->result();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const ModelError& error) {
        if (error.kind() != ModelError::Kind::rangeNotSatisfiable) {
            throw;
        }
    }
    co_await discardPartial(fileSystem_, context.tempDest);
    std::rethrow_exception(failure);
}

Task<void> HTTPModelDownloader::finalizeDownload(std::filesystem::path from, std::filesystem::path to) {
    checkCancellation();
    FileSystemActor::Decision decide = [from, to](FileManagerProviding& fileManager) -> std::optional<IsolatedFileMutation> {
        if (!fileManager.fileExists(from.string())) {
            return std::nullopt;
        }
        // A link where the file belongs is replaced, not kept: one whose
        // target is gone would otherwise refuse the move for ever.
        const auto existing = attributesAt(fileManager, to);
        if (existing && existing->type == FileType::symbolicLink) {
            fileManager.removeItem(to);
        }
        return IsolatedFileMutation::move(to, true);
    };
    const bool moved = co_await fileSystem_.mutate(from, std::move(decide));
    co_await removeIgnoringFailure(fileSystem_, StreamingDownloadDelegate::validatorFile(from));
    if (!moved) {
        throw ModelError::unknown("Download incomplete for " + to.filename().string() +
                                  ": temporary file missing at " + from.string());
    }
}

} // namespace voxlet
