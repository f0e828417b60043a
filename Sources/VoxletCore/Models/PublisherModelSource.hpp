#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/HTTPModelDownloader.hpp"
#include "VoxletCore/Models/ModelDownloading.hpp"
#include "VoxletCore/Models/PublisherCatalogue.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace voxlet {

class FileSystemActor;

// The model store's source when no model host is set: the models' own
// publishers. A catalogue read asks each publisher for the commit of the
// revision the catalogue names and reads its file listing at that commit,
// page after page as the "Link" header names them, to its end (a page that
// fails or is not followed fails the reading); each catalogue file's size
// and SHA-256 (or, for a small file, its git blob id) come from there, and
// every file is fetched at that commit, so the files of one reading never
// mix two revisions. A pinned publisher (ModelPublisher::pinned) keeps the
// commit its kept reading found, so a branch that moves on never replaces
// its files. The reading is kept in the models folder with its time and hub
// (PublisherListing::fileName): when a publisher cannot be reached, its kept
// part stands in, so a start without the network still knows what its files
// should be. A publisher whose commit has not moved is not listed again. One
// publisher that cannot be read fails only the models that need it
// (missingEntriesError); a listing fault is never kept.
//
// Files are fetched as HTTPModelDownloader fetches them (a temporary file,
// the size checked at the headers and at the end, the digest taken as the
// bytes are written, resume with the content host's own validator), from
// the publisher's address of the file: the content host it redirects to
// signs its addresses and lets them expire, so a resumed transfer asks the
// publisher again.
class VOXLET_CORE_EXPORT PublisherModelSource final : public ModelDownloading {
public:
    struct Configuration {
        // The hub the repositories are on ("https://huggingface.co/").
        std::string hubURL;
        // Where the reading is kept.
        std::filesystem::path modelsDir;
        std::vector<ModelPublisher> publishers = ModelPublisher::catalogue();
        std::chrono::milliseconds requestTimeout{
            static_cast<std::int64_t>(Constants::Models::downloadPerRequestTimeoutSeconds * 1000)};
    };

    explicit PublisherModelSource(Configuration configuration);
    PublisherModelSource(Configuration configuration, FileSystemActor& fileSystem);

    concurrency::Task<std::vector<ManifestItem>> fetchManifest() override;
    concurrency::Task<void> downloadFile(std::string key, std::filesystem::path destination, DownloadOptions options,
                                         ProgressHandler onProgress) override;
    bool verifiesDigest() const override { return true; }
    // Each sync reads the revisions again.
    bool readsCatalogueEachSync() const override { return true; }
    std::string sourceDescription() const override;
    std::optional<ModelError> missingEntriesError(const std::vector<std::string>& paths) const override;
    void discardCatalogue() override;
    std::vector<std::string> warnings() const override;

    // The listing in use (the last one read or kept); none before a reading.
    std::optional<PublisherListing> listing() const;
    // The kept reading of the models folder, if one reads and was read
    // from this source's hub.
    std::optional<PublisherListing> keptListing() const;
    // The failure of each publisher the last reading could not read.
    std::map<std::string, ModelError> failures() const;

    // At most this many pages of one listing are followed.
    static constexpr int maximumPages = 1000;

private:
    concurrency::Task<std::string> get(std::string url, std::string what, std::string repository);
    concurrency::Task<PublisherListing> readPublisher(ModelPublisher publisher, const PublisherListing* kept);
    concurrency::Task<PublisherListing> readListing(ModelPublisher publisher, std::string commit);
    // The listing and whether any of it was read afresh; throws the first
    // failure when no publisher's part could be had.
    concurrency::Task<std::pair<PublisherListing, bool>> readPublishers(std::optional<PublisherListing> kept);
    void keep(const PublisherListing& listing);
    std::string host() const;

    Configuration configuration_;
    FileSystemActor& fileSystem_;
    HTTPModelDownloader transfers_;
    mutable std::mutex mutex_;
    std::optional<PublisherListing> listing_;
    std::map<std::string, ModelError> failures_;
    bool relist_ = false;
};

} // namespace voxlet
