#include "VoxletCore/Models/PublisherModelSource.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Models/StreamingDownloadDelegate.hpp"
#include "VoxletCore/Platform/HTTPClient.hpp"
#include "VoxletCore/Platform/HTTPRedirectRule.hpp"

#include <chrono>

namespace voxlet {

using namespace concurrency;

namespace {

ModelDownloaderConfiguration transferConfiguration(const PublisherModelSource::Configuration& configuration) {
    // No test key: the publishers' hosts get none, and redirects are followed.
    ModelDownloaderConfiguration transfers;
    transfers.baseURL = ModelDownloaderConfiguration::validatedBaseURL(configuration.hubURL);
    transfers.requestTimeout = configuration.requestTimeout;
    return transfers;
}

std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

PublisherModelSource::PublisherModelSource(Configuration configuration)
    : PublisherModelSource(std::move(configuration), FileSystemActor::shared()) {}

PublisherModelSource::PublisherModelSource(Configuration configuration, FileSystemActor& fileSystem)
    : configuration_(std::move(configuration)), fileSystem_(fileSystem),
      transfers_(transferConfiguration(configuration_), fileSystem) {}

std::string PublisherModelSource::host() const {
    const auto parts = HTTPRedirectRule::schemeAndHost(configuration_.hubURL);
    return parts ? parts->second : configuration_.hubURL;
}

std::string PublisherModelSource::sourceDescription() const { return "the models' publishers at " + host(); }

std::optional<PublisherListing> PublisherModelSource::listing() const {
    std::lock_guard lock(mutex_);
    return listing_;
}

Task<std::string> PublisherModelSource::get(std::string url, std::string what, std::string repository) {
    HTTPRequest request;
    request.url = url;
    request.idleTimeout = configuration_.requestTimeout;
    request.maxBodyBytes = static_cast<std::uint64_t>(PublisherListing::maximumBytes);
    HTTPResponse answer;
    std::exception_ptr failure;
    try {
        answer = co_await HTTPClient::shared().fetch(std::move(request));
    } catch (const CancellationError&) {
        throw;
    } catch (const HTTPTransportError& error) {
        if (error.isCancelled()) throw CancellationError();
        throw ModelError::networkError("Couldn't read " + repository + "'s " + what + " at " + host() + ": " +
                                       error.what());
    }
    if (answer.head.status != 200) {
        throw ModelError::networkError("Couldn't read " + repository + "'s " + what + " at " + url + ": HTTP " +
                                       std::to_string(answer.head.status));
    }
    // The next page, for a listing: kept in the answer's first line.
    const auto link = answer.head.header("Link");
    co_return (link ? *link : std::string()) + "\n" + answer.body;
}

Task<PublisherListing> PublisherModelSource::readListing(ModelPublisher publisher, std::string commit) {
    PublisherListing part;
    const ModelDownloaderConfiguration addresses = transferConfiguration(configuration_);
    auto pageURL = *addresses.url("api/models/" + publisher.repository + "/tree/" + commit) + "?recursive=true";
    const std::string first = pageURL;
    // The listing is read to its end: a page that fails, or that is named at
    // an address not followed, leaves it short, and a short listing would
    // have every file it lacks read as missing.
    for (int page = 1;; ++page) {
        checkCancellation();
        const std::string what = page == 1 ? "file listing" : "file listing (page " + std::to_string(page) + ")";
        const auto answer = co_await get(pageURL, what, publisher.repository);
        const auto split = answer.find('\n');
        try {
            part.addListingPage(publisher, commit, std::string_view(answer).substr(split + 1));
        } catch (const std::exception& error) {
            throw ModelError::unknown("The " + what + " of " + publisher.repository + " at " + pageURL +
                                      " is unreadable: " + error.what());
        }
        const auto next = PublisherListing::nextPageLink(std::string_view(answer).substr(0, split));
        if (!next) break;
        const auto resolved = HTTPRedirectRule::resolve(pageURL, *next);
        // A further page is read only where a redirect would be followed.
        if (!resolved || !HTTPRedirectRule::allows(first, *resolved)) {
            const auto parts = resolved ? HTTPRedirectRule::schemeAndHost(*resolved) : std::nullopt;
            throw ModelError::unknown("The file listing of " + publisher.repository + " at " + commit +
                                      " was cut short: its page " + std::to_string(page + 1) + " is named at " +
                                      (parts ? parts->first + "://" + parts->second : std::string("an unusable address")) +
                                      ", which is not followed (only HTTPS addresses are)");
        }
        if (page >= maximumPages) {
            throw ModelError::unknown("The file listing of " + publisher.repository + " at " + commit +
                                      " runs past " + std::to_string(maximumPages) + " pages");
        }
        pageURL = *resolved;
    }
    part.commits[publisher.repository] = commit;
    part.revisions[publisher.repository] = publisher.revision;
    co_return part;
}

Task<PublisherListing> PublisherModelSource::readPublisher(ModelPublisher publisher, const PublisherListing* kept) {
    const auto& repository = publisher.repository;
    const bool keptFits = kept != nullptr && kept->commits.count(repository) != 0 &&
                          kept->revisions.count(repository) != 0 &&
                          kept->revisions.at(repository) == publisher.revision;
    bool relist = false;
    {
        std::lock_guard lock(mutex_);
        relist = relist_;
    }
    std::string commit;
    if (publisher.pinned && keptFits) {
        // The release the models folder was filled from stands, wherever the
        // publisher's branch has gone since.
        commit = kept->commits.at(repository);
    } else {
        const ModelDownloaderConfiguration addresses = transferConfiguration(configuration_);
        const auto revisionURL = addresses.url("api/models/" + repository + "/revision/" + publisher.revision);
        if (!revisionURL) throw ModelError::unknown("Invalid publishers address: " + configuration_.hubURL);
        const std::string what =
            publisher.revision == "main" ? std::string("current revision") : "revision " + publisher.revision;
        const auto answer = co_await get(*revisionURL, what, repository);
        try {
            commit = PublisherListing::decodeRevision(answer.substr(answer.find('\n') + 1));
        } catch (const std::exception& error) {
            throw ModelError::unknown("The " + what + " of " + repository + " at " + *revisionURL +
                                      " is unreadable: " + error.what());
        }
    }
    if (keptFits && !relist && kept->commits.at(repository) == commit) {
        // The commit has not moved: its kept files are still its files.
        PublisherListing part;
        part.takePublisher(*kept, repository);
        co_return part;
    }
    co_return co_await readListing(std::move(publisher), std::move(commit));
}

Task<std::pair<PublisherListing, bool>> PublisherModelSource::readPublishers(std::optional<PublisherListing> kept) {
    PublisherListing listing;
    listing.hub = configuration_.hubURL;
    std::map<std::string, ModelError> failures;
    std::exception_ptr firstFailure;
    bool readAny = false;
    for (const auto& publisher : configuration_.publishers) {
        checkCancellation();
        std::optional<PublisherListing> part;
        std::optional<ModelError> failure;
        try {
            part = co_await readPublisher(publisher, kept ? &*kept : nullptr);
        } catch (const ModelError& error) {
            failure = error;
            if (!firstFailure) firstFailure = std::current_exception();
        }
        if (part) {
            readAny = true;
            listing.takePublisher(*part, publisher.repository);
            listing.unusable.insert(part->unusable.begin(), part->unusable.end());
            continue;
        }
        // Only a publisher out of reach lets its kept part stand in; one that
        // answers with something unreadable is reported.
        if (failure->kind() == ModelError::Kind::networkError && kept && kept->commits.count(publisher.repository)) {
            vlog(VLogLevel::warning, "{}", "PublisherModelSource: " + failure->errorDescription() +
                                               "; using the listing read at " + std::to_string(kept->readAt));
            listing.takePublisher(*kept, publisher.repository);
            continue;
        }
        vlog(VLogLevel::warning, "{}", "PublisherModelSource: " + failure->errorDescription());
        failures.emplace(publisher.repository, *failure);
    }
    // Nothing read at all: the first failure is the reading's.
    if (listing.commits.empty() && firstFailure) std::rethrow_exception(firstFailure);
    listing.readAt = readAny || !kept ? secondsNow() : kept->readAt;
    {
        std::lock_guard lock(mutex_);
        failures_ = std::move(failures);
        relist_ = false;
    }
    co_return std::make_pair(std::move(listing), readAny);
}

Task<std::vector<ManifestItem>> PublisherModelSource::fetchManifest() {
    // The kept reading is read and written on the I/O executor: behind a
    // digest reading the same disk, a file call can block for a long while.
    auto readKept = [this]() -> Task<std::optional<PublisherListing>> { co_return keptListing(); };
    auto kept = co_await spawn(ioExecutor(), readKept).value();
    auto reading = co_await readPublishers(std::move(kept));
    checkCancellation();
    auto& read = reading.first;
    if (reading.second) {
        // What was read afresh is kept; a listing that failed is not.
        auto write = [this, listing = read]() -> Task<void> {
            try {
                keep(listing);
            } catch (const std::exception& error) {
                vlog(VLogLevel::warning, "{}", std::string("PublisherModelSource: Could not keep the listing: ") +
                                                   error.what());
            }
            co_return;
        };
        co_await spawn(ioExecutor(), write).value();
    }
    auto items = read.items;
    {
        std::lock_guard lock(mutex_);
        listing_ = std::move(read);
    }
    co_return items;
}

std::map<std::string, ModelError> PublisherModelSource::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

std::vector<std::string> PublisherModelSource::warnings() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sentences;
    for (const auto& [repository, failure] : failures_) {
        sentences.push_back("The models of " + repository + " can't be fetched now: " + failure.errorDescription());
    }
    return sentences;
}

void PublisherModelSource::discardCatalogue() {
    std::lock_guard lock(mutex_);
    relist_ = true;
}

std::optional<ModelError> PublisherModelSource::missingEntriesError(const std::vector<std::string>& paths) const {
    std::lock_guard lock(mutex_);
    std::vector<const ModelPublisher*> owner;
    for (const auto& path : paths) {
        const ModelPublisher* found = nullptr;
        for (const auto& publisher : configuration_.publishers) {
            if (publisher.publishes(path)) found = &publisher;
        }
        // A publisher that could not be read is why its files are missing.
        if (found && failures_.count(found->repository) != 0) return failures_.at(found->repository);
        owner.push_back(found);
    }
    std::string text = "Missing: ";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text += ", ";
        text += paths[i];
        if (!owner[i] || !listing_ || listing_->commits.count(owner[i]->repository) == 0) continue;
        const auto& repository = owner[i]->repository;
        const std::string where = repository + " at " + listing_->commits.at(repository) + " on " + host();
        if (const auto why = listing_->unusable.find(paths[i]); why != listing_->unusable.end()) {
            text += " (listed by " + where + " with " + why->second + ")";
        } else {
            text += " (not in the file listing of " + where + ")";
        }
    }
    return ModelError::unknown(text);
}

std::optional<PublisherListing> PublisherModelSource::keptListing() const {
    try {
        FileOpenOptions options;
        options.noFollow = true;
        options.nonBlocking = true;
        const auto file = fileSystem_.fileManager().openForReading(
            configuration_.modelsDir / std::string(PublisherListing::fileName), options);
        const auto attributes = file->attributes();
        if (attributes.type != FileType::regular) return std::nullopt;
        const auto room = std::min(attributes.size.value_or(PublisherListing::maximumBytes),
                                   PublisherListing::maximumBytes) + 1;
        std::string text(static_cast<std::size_t>(room), '\0');
        text.resize(file->read(text.data(), text.size()));
        if (static_cast<std::int64_t>(text.size()) > PublisherListing::maximumBytes) return std::nullopt;
        auto kept = PublisherListing::decode(text);
        // A reading of another hub says nothing of this one's files.
        if (kept && kept->hub != configuration_.hubURL) return std::nullopt;
        return kept;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void PublisherModelSource::keep(const PublisherListing& listing) {
    auto& fileManager = fileSystem_.fileManager();
    const auto text = listing.encode();
    const auto target = configuration_.modelsDir / std::string(PublisherListing::fileName);
    const auto staging = configuration_.modelsDir /
                         (std::string(PublisherListing::fileName) + "." + UUID::random().uuidString());
    try {
        fileManager.createDirectory(configuration_.modelsDir, true, std::nullopt);
        // Created afresh, never through a link, and renamed into place.
        auto file = fileManager.createFileAfresh(staging, 0644);
        file->write(text.data(), text.size());
        file->close();
        fileManager.replaceItem(target, staging);
    } catch (...) {
        try {
            if (fileManager.fileExists(staging.string())) fileManager.removeItem(staging);
        } catch (const std::exception&) {
        }
        throw;
    }
}

Task<void> PublisherModelSource::downloadFile(std::string key, std::filesystem::path destination,
                                              DownloadOptions options, ProgressHandler onProgress) {
    checkCancellation();
    std::optional<PublishedFile> place;
    {
        std::lock_guard lock(mutex_);
        if (listing_) {
            if (const auto found = listing_->files.find(key); found != listing_->files.end()) place = found->second;
        }
    }
    if (!place) {
        throw ModelError::unknown(key + " is missing from the publishers' listings");
    }
    const auto url = transferConfiguration(configuration_).url(
        place->repository + "/resolve/" + place->commit + "/" + place->path);
    if (!url) throw ModelError::unknown("Invalid publishers address: " + configuration_.hubURL);
    vlog(VLogLevel::debug, "{}", "PublisherModelSource: Downloading " + key + " from " + place->repository + " at " +
                                     place->commit);
    // The listed digest is the file's, not a validator of the content host
    // the publisher redirects to: a resume sends the one that host gave.
    options.etag.reset();
    // A failure of the transfer names the file and where it came from.
    const std::string where = "Couldn't download " + key + " from " + place->repository + " at " + host() + ": ";
    auto partial = destination;
    partial += ".tmp";
    std::optional<ModelError> sizeFault;
    try {
        co_await transfers_.downloadFrom(*url, key, std::move(destination), std::move(options), std::move(onProgress));
    } catch (const HTTPTransportError& error) {
        if (error.isCancelled() || isCancelled()) throw;
        throw ModelError::networkError(where + error.what());
    } catch (const ModelError& error) {
        if (error.kind() == ModelError::Kind::networkError) throw ModelError::networkError(where + error.text());
        if (error.kind() != ModelError::Kind::unknown) throw;
        if (!error.text().starts_with("Announced size ") && !error.text().starts_with("Incomplete download: ")) {
            throw ModelError::unknown(where + error.text());
        }
        sizeFault = ModelError::integrityFailure(key, "its size differs from the one " + place->repository +
                                                          " lists (" + error.text() + "), so the download was removed");
    }
    if (sizeFault) {
        // A size the content does not have: nothing of the download is kept.
        co_await fileSystem_.removeItem(StreamingDownloadDelegate::validatorFile(partial));
        co_await fileSystem_.removeItem(partial);
        throw *sizeFault;
    }
}

} // namespace voxlet
