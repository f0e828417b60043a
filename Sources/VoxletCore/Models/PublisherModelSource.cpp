#include "VoxletCore/Models/PublisherModelSource.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Extensions/UUID.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/ModelError.hpp"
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

Task<PublisherListing> PublisherModelSource::readPublishers(std::optional<PublisherListing> kept) {
    PublisherListing listing;
    const ModelDownloaderConfiguration addresses = transferConfiguration(configuration_);
    for (const auto& publisher : configuration_.publishers) {
        checkCancellation();
        const auto revisionURL = addresses.url("api/models/" + publisher.repository + "/revision/main");
        if (!revisionURL) throw ModelError::unknown("Invalid publishers address: " + configuration_.hubURL);
        const auto revisionAnswer = co_await get(*revisionURL, "current revision", publisher.repository);
        std::string commit;
        try {
            commit = PublisherListing::decodeRevision(revisionAnswer.substr(revisionAnswer.find('\n') + 1));
        } catch (const std::exception& error) {
            throw ModelError::unknown("The current revision of " + publisher.repository + " at " + *revisionURL +
                                      " is unreadable: " + error.what());
        }
        if (kept && kept->commits.count(publisher.repository) != 0 &&
            kept->commits.at(publisher.repository) == commit) {
            // The revision has not moved: its kept files are still its files.
            for (const auto& item : kept->items) {
                const auto place = kept->files.find(item.path);
                if (place == kept->files.end() || place->second.repository != publisher.repository) continue;
                listing.items.push_back(item);
                listing.files[item.path] = place->second;
            }
            listing.commits[publisher.repository] = commit;
            continue;
        }
        auto pageURL = *addresses.url("api/models/" + publisher.repository + "/tree/" + commit) + "?recursive=true";
        const std::string first = pageURL;
        for (int page = 0; page < maximumPages && !pageURL.empty(); ++page) {
            const auto answer = co_await get(pageURL, "file listing", publisher.repository);
            const auto split = answer.find('\n');
            try {
                listing.addListingPage(publisher, commit, std::string_view(answer).substr(split + 1));
            } catch (const std::exception& error) {
                throw ModelError::unknown("The file listing of " + publisher.repository + " at " + pageURL +
                                          " is unreadable: " + error.what());
            }
            const auto next = PublisherListing::nextPageLink(std::string_view(answer).substr(0, split));
            const auto resolved = next ? HTTPRedirectRule::resolve(pageURL, *next) : std::nullopt;
            // A further page is read only where a redirect would be followed.
            pageURL = resolved && HTTPRedirectRule::allows(first, *resolved) ? *resolved : std::string();
        }
        listing.commits[publisher.repository] = commit;
    }
    listing.readAt = secondsNow();
    co_return listing;
}

Task<std::vector<ManifestItem>> PublisherModelSource::fetchManifest() {
    // The kept reading is read and written on the I/O executor: behind a
    // digest reading the same disk, a file call can block for a long while.
    auto readKept = [this]() -> Task<std::optional<PublisherListing>> { co_return keptListing(); };
    auto kept = co_await spawn(ioExecutor(), readKept).value();
    std::optional<PublisherListing> read;
    std::exception_ptr failure;
    try {
        read = co_await readPublishers(kept);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    checkCancellation();
    if (failure) {
        bool outOfReach = false;
        std::string why;
        try {
            std::rethrow_exception(failure);
        } catch (const ModelError& error) {
            outOfReach = error.kind() == ModelError::Kind::networkError;
            why = error.errorDescription();
        } catch (...) {
        }
        // Only a publisher out of reach lets the kept reading stand in; a
        // publisher that answers with something unreadable is reported.
        if (!kept || !outOfReach) std::rethrow_exception(failure);
        vlog(VLogLevel::warning, "{}", "PublisherModelSource: " + why + "; using the listing read at " +
                                           std::to_string(kept->readAt));
        read = std::move(kept);
    } else {
        auto write = [this, listing = *read]() -> Task<void> {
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
    auto items = read->items;
    {
        std::lock_guard lock(mutex_);
        listing_ = std::move(read);
    }
    co_return items;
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
        return PublisherListing::decode(text);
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
    // A failure of the transfer names the file and where it came from.
    const std::string where = "Couldn't download " + key + " from " + place->repository + " at " + host() + ": ";
    try {
        co_await transfers_.downloadFrom(*url, key, std::move(destination), std::move(options), std::move(onProgress));
    } catch (const HTTPTransportError& error) {
        if (error.isCancelled() || isCancelled()) throw;
        throw ModelError::networkError(where + error.what());
    } catch (const ModelError& error) {
        if (error.kind() == ModelError::Kind::networkError) throw ModelError::networkError(where + error.text());
        if (error.kind() == ModelError::Kind::unknown) throw ModelError::unknown(where + error.text());
        throw;
    }
}

} // namespace voxlet
