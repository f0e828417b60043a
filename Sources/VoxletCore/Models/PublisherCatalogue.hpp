#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Models/ManifestItem.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// Where the catalogue's files come from when no model host is set: each
// model's own publisher, a public repository on a Hugging Face-style hub, and
// how the paths of its repository map onto the models folder's.
struct VOXLET_CORE_EXPORT ModelPublisher {
    // One folder of the repository and where its files go: every file
    // directly inside `folder` whose name starts with `namePrefix` and ends
    // with `nameSuffix` lands at `cataloguePrefix` + its name.
    struct Folder {
        std::string folder; // "" for the repository's top, else ending in "/"
        std::string cataloguePrefix;
        std::string namePrefix;
        std::string nameSuffix;
    };

    std::string repository; // "owner/name"
    std::vector<Folder> folders;
    // The revision read: "main", or a commit id or tag that pins it.
    std::string revision = "main";
    // The program reads one release of these files (their format is
    // checked): once a reading of `revision` is kept, its commit stands
    // while the catalogue names the same revision, whatever the publisher's
    // branch does meanwhile. A new release is taken by a catalogue change.
    bool pinned = false;

    // The catalogue path of a repository path; none for a file the
    // catalogue does not use.
    std::optional<std::string> cataloguePath(std::string_view repositoryPath) const;
    // Whether a catalogue path is one of this publisher's.
    bool publishes(std::string_view cataloguePath) const;

    // Parakeet's ONNX export, the Supertonic release and its voice styles,
    // whisper.cpp's ggml files.
    static const std::vector<ModelPublisher>& catalogue();
};

// Where one catalogue file is fetched from: a repository path at a commit.
struct VOXLET_CORE_EXPORT PublishedFile {
    std::string repository;
    std::string commit;
    std::string path;
    friend bool operator==(const PublishedFile&, const PublishedFile&) = default;
};

// What the publishers' listings said, as the models folder keeps it: the
// commit of each repository, the catalogue's entries (size, SHA-256 or blob
// id) and where each is fetched from, and when the listings were read.
struct VOXLET_CORE_EXPORT PublisherListing {
    std::string hub;                              // the hub address it was read from
    std::map<std::string, std::string> commits;   // repository -> commit
    std::map<std::string, std::string> revisions; // repository -> the revision that named it
    std::vector<ManifestItem> items;
    std::map<std::string, PublishedFile> files; // catalogue path -> its place
    // Catalogue paths listed with an entry that could not be used, and why
    // ("an unusable size, -1"); not kept.
    std::map<std::string, std::string> unusable;
    std::int64_t readAt = 0; // seconds since 1970

    // Adds one page of `publisher`'s tree listing (a JSON array of
    // {"type", "path", "size", "oid", "lfs": {"oid", "size"}}) read at
    // `commit`; throws DecodingError on a page that is not such an array.
    // Entries that are not files or that the catalogue does not use are
    // left out; a catalogue file whose size or digest does not read is left
    // out and named in `unusable`.
    void addListingPage(const ModelPublisher& publisher, const std::string& commit, std::string_view page);

    // The commit id a revision answer ({"sha": ...}) names; throws
    // DecodingError when it names none that can be part of an address.
    static std::string decodeRevision(std::string_view answer);
    // The address of the "next" page a Link header names, or none.
    static std::optional<std::string> nextPageLink(std::string_view linkHeader);

    // Moves `repository`'s commit, revision and files from `other` into this
    // listing (a publisher not read again).
    void takePublisher(const PublisherListing& other, const std::string& repository);

    // The kept form (a JSON object) and back; decode gives none for a text
    // that does not read as one, or names an unsafe path.
    std::string encode() const;
    static std::optional<PublisherListing> decode(std::string_view text);

    // The file the models folder keeps it in.
    static constexpr std::string_view fileName = ".voxlet-publishers.json";
    // A longer kept listing, or page of a listing, is not read.
    static constexpr std::int64_t maximumBytes = 16 * 1024 * 1024;
    // A listing naming more catalogue files than this is refused (the
    // catalogue uses a few dozen).
    static constexpr std::size_t maximumFiles = 10000;
};

} // namespace voxlet
