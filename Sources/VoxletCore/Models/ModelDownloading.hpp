#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Models/DownloadOptions.hpp"
#include "VoxletCore/Models/ManifestItem.hpp"
#include "VoxletCore/Models/ModelError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// A source of the model store: where the catalogue of model files is read and
// the files are fetched from (the manifest host, or the models' publishers).
class VOXLET_CORE_EXPORT ModelDownloading {
public:
    // Called with the number of the file's bytes on disk; from any thread.
    using ProgressHandler = std::function<void(std::int64_t)>;

    virtual ~ModelDownloading() = default;

    // The catalogue of the files the source offers: the manifest host's
    // "manifest.json", or what the publishers' listings give.
    virtual concurrency::Task<std::vector<ManifestItem>> fetchManifest() = 0;

    // Downloads the file named `key` (its manifest path) to `destination`,
    // which is written only by the final move, after the size and digest checks.
    virtual concurrency::Task<void> downloadFile(std::string key, std::filesystem::path destination,
                                                 DownloadOptions options, ProgressHandler onProgress) = 0;

    // Whether a download that returns normally has matched the bytes it
    // wrote against `options.md5` (when one was given), so the file need
    // not be hashed again.
    virtual bool verifiesDigest() const { return false; }

    // Whether every sync reads the catalogue again (a source whose files
    // move with a revision), rather than only when the store holds none.
    virtual bool readsCatalogueEachSync() const { return false; }

    // Where the files come from, as a user reads it ("the model host at
    // <address>"); empty when the source does not say.
    virtual std::string sourceDescription() const { return {}; }

    // Why the catalogue last read has no entry for `paths`: the failure of
    // the reading they depend on, or a "Missing: " error that says where each
    // was looked for; none when the source has nothing to add.
    virtual std::optional<ModelError> missingEntriesError(const std::vector<std::string>& /*paths*/) const {
        return std::nullopt;
    }

    // What the last catalogue reading could not read, as sentences a user
    // reads (a publisher whose listing failed, of models not needed now).
    virtual std::vector<std::string> warnings() const { return {}; }

    // Forgets what the catalogue last read said (a failure was its doing),
    // so the next reading asks the source again rather than reusing it.
    virtual void discardCatalogue() {}
};

} // namespace voxlet
