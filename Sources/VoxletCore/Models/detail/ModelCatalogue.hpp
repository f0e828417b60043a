#pragma once

// The model store's knowledge of the remote catalogue: the manifest (fetched
// in up to three attempts), its entries by path in any letter case, and what
// the selected stack requires.

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "VoxletCore/Models/ManifestItem.hpp"
#include "VoxletCore/Models/ModelError.hpp"
#include "VoxletCore/Models/ModelRequirementPolicy.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {
class ModelManagerPrivate;
}

namespace voxlet::detail {

class VOXLET_CORE_EXPORT ModelCatalogue {
public:
    explicit ModelCatalogue(ModelManagerPrivate& store) : store_(store) {}
    ModelCatalogue(const ModelCatalogue&) = delete;
    ModelCatalogue& operator=(const ModelCatalogue&) = delete;

    // The manifest's entries; empty until a fetch worked.
    const std::vector<ManifestItem>& manifestItems() const noexcept { return manifestItems_; }
    // The entry whose path is `key` in any letter case.
    std::optional<ManifestItem> manifestEntry(const std::string& key) const;

    concurrency::Task<void> fetchManifestIfNeeded();
    concurrency::Task<void> refreshManifest();
    // Three attempts, one and two seconds apart; an empty manifest counts as
    // a failure. The last failure is thrown, a cancellation at once.
    concurrency::Task<void> replaceManifestFromNetwork();
    // fetchManifestIfNeeded, its failure returned rather than thrown (none
    // when it worked or was not needed); a cancellation still ends the caller.
    concurrency::Task<std::exception_ptr> tryFetchManifestIfNeeded();

    // Drops the manifest held when `failure` was its doing (ManifestFault),
    // so the next sync or download fetches it again (and the source reads
    // its catalogue afresh rather than reusing what it read).
    void dropManifestIfItCaused(const std::exception_ptr& failure);

    // The failure of paths the manifest lacks: what the source says of them,
    // else "Missing: " + the paths.
    ModelError missingEntriesError(const std::vector<std::string>& paths) const;

    // What the selected engine, Whisper size, voices and Core ML choice need.
    ModelRequirementPolicy currentRequirementPolicy() const;

    // The entry's size, when a file can have it; a negative size or one no
    // disk holds fails with a ModelError naming the path.
    static std::int64_t checkedSize(const ManifestItem& item);
    // The name a user reads for a catalogue path ("Neural Vocabulary").
    static std::string friendlyName(const std::string& key);

private:
    ModelManagerPrivate& store_;
    std::vector<ManifestItem> manifestItems_;
};

} // namespace voxlet::detail
