#pragma once

// The model store's checks of what is on disk: model files by size, digest
// and the ledger of files verified in earlier runs; voice files by size,
// decoding and digest; the encoder folders; the readiness of the selected
// stack; and the paths whose last download failed its check.

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Models/ManifestItem.hpp"
#include "VoxletCore/Models/ModelState.hpp"
#include "VoxletCore/Models/ValidatedModelFile.hpp"
#include "VoxletCore/Models/WhisperModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace voxlet {
class FileSystemActor;
class ModelManagerPrivate;
}

namespace voxlet::detail {

class VOXLET_CORE_EXPORT ModelValidation {
public:
    explicit ModelValidation(ModelManagerPrivate& store) : store_(store) {}
    ModelValidation(const ModelValidation&) = delete;
    ModelValidation& operator=(const ModelValidation&) = delete;

    // Model files ---------------------------------------------------------
    std::optional<ModelFileFingerprint> modelFileFingerprint(const std::filesystem::path& url) const;
    // modelFileFingerprint with its file-status calls on the I/O executor.
    concurrency::Task<std::optional<ModelFileFingerprint>> modelFileFingerprintOffMain(std::filesystem::path url) const;
    // What a model file's size and its manifest entry decide without reading
    // the file: a verdict, or the record its digest has to match.
    std::variant<bool, ValidatedModelFile> modelFileVerdictBeforeDigest(const std::filesystem::path& url,
                                                                        const std::string& key) const;
    concurrency::Task<bool> validateModelFile(std::filesystem::path url, std::string key);
    bool isValidModelFile(const std::filesystem::path& url, const std::string& key) const;
    void forgetDigestUnderWay(const std::string& key, std::uint64_t serial);
    // For a request that cannot read the manifest: whether the file at `url`
    // is the very one the store verified under `key`, in this run or an
    // earlier one (ValidatedModelFileLedger), its size, modification date
    // and file number unchanged since. Any other file, however plausible, is not.
    bool isRecordedValidFile(const std::filesystem::path& url, const std::string& key) const;
    // A download verified under `key`: kept for this run and in the ledger.
    concurrency::Task<void> recordVerifiedFile(std::string key, ValidatedModelFile record);
    const std::map<std::string, ValidatedModelFile>& validatedModelFiles() const noexcept {
        return validatedModelFiles_;
    }

    // Paths whose last download or check failed: the next download of one
    // starts from its first byte, and the stack is not ready while the
    // Supertonic folder is among them.
    const std::set<std::string>& integrityFailureCache() const noexcept { return integrityFailureCache_; }
    bool hasIntegrityFailure(const std::string& key) const { return integrityFailureCache_.count(key) != 0; }
    void markIntegrityFailure(const std::string& key) { integrityFailureCache_.insert(key); }
    void clearIntegrityFailure(const std::string& key) { integrityFailureCache_.erase(key); }

    // Voice files ---------------------------------------------------------
    bool validateVoiceFileSynchronously(const std::filesystem::path& url,
                                        const std::optional<ManifestItem>& manifestItem) const;
    concurrency::Task<bool> validateVoiceFile(std::filesystem::path url, std::optional<ManifestItem> manifestItem);
    concurrency::Task<void> discardInvalidVoiceFile(std::filesystem::path url, std::string key);

    // A folder with something in it (an unpacked Core ML encoder).
    bool isEncoderFolderPresent(const std::filesystem::path& folder) const;

    // Readiness (ModelValidation+Readiness.cpp) -------------------------------
    bool isSelectedStackReadyOnDisk();
    // isSelectedStackReadyOnDisk with the required files' fingerprints taken
    // on the I/O executor first, so the main actor makes no file-status call.
    concurrency::Task<bool> selectedStackReadyOnDiskOffMain();
    concurrency::Task<ModelState> stateFromDiskOffMain();
    concurrency::Task<bool> checkIsReady();
    bool isReady();
    // Checks every voice and Whisper size of the catalogue and publishes
    // the downloaded ones, and the state when readiness changed.
    concurrency::Task<void> refreshDownloadedModels();
    concurrency::Task<bool> isWhisperBinaryReady(WhisperModel model);
    bool isWhisperCoreMLReady(const WhisperModel& model) const;
    // Removes a Supertonic folder of an older release; a folder that cannot
    // be removed fails with an integrity failure.
    concurrency::Task<void> purgeOutdatedSupertonicAssetsIfNeeded();

private:
    // A model file's size, modification date and file number, or none when
    // no regular file of some size is there. Blocking file-status calls: the
    // store makes them on the I/O executor where it can wait for them.
    static std::optional<ModelFileFingerprint> fingerprintOf(FileSystemActor& fileSystem,
                                                             const std::filesystem::path& url);
    // Keeps the folder's ledger of verified files in step with a record
    // added (or, with none, one removed) under `key`; a ledger that cannot
    // be written is logged and costs only a later offline request.
    concurrency::Task<void> updateLedger(std::string key, std::optional<ValidatedModelFile> record);
    std::variant<bool, ValidatedModelFile> verdictBeforeDigest(const std::optional<ModelFileFingerprint>& fingerprint,
                                                               const std::string& key) const;

    ModelManagerPrivate& store_;
    std::set<std::string> integrityFailureCache_;
    std::map<std::string, ValidatedModelFile> validatedModelFiles_;
    // The digest under way for a model file, by key, with the record it is
    // to match: a check of the same file asked for meanwhile (the page's
    // installation pass beside the launch sync) waits for that reading
    // instead of reading the same gigabytes a second time at once.
    struct DigestUnderWay {
        ValidatedModelFile record;
        concurrency::TaskHandle<std::optional<std::string>> digest;
        std::uint64_t serial = 0;
    };
    std::map<std::string, DigestUnderWay> digestsUnderWay_;
    std::uint64_t digestSerial_ = 0;
    // Voice files that passed the whole check (size, decoding, MD5) with this
    // fingerprint, under the terms they were checked against: the readiness
    // check, asked at every read, answers for an unchanged file without
    // reading it again.
    mutable std::map<std::filesystem::path, ValidatedModelFile> validatedVoiceFiles_;
    // While selectedStackReadyOnDiskOffMain's synchronous check runs: the
    // fingerprints it took off the main actor, read by modelFileFingerprint.
    using Fingerprints = std::map<std::filesystem::path, std::optional<ModelFileFingerprint>>;
    const Fingerprints* prefetchedFingerprints_ = nullptr;
};

} // namespace voxlet::detail
