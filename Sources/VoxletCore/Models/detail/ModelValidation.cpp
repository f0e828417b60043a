#include "VoxletCore/Models/detail/ModelValidation.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/ModelFileDigest.hpp"
#include "VoxletCore/Models/ValidatedModelFileLedger.hpp"
#include "VoxletCore/Models/VoiceStyle.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"

#include <mutex>

#include <sys/stat.h>

namespace voxlet::detail {

using namespace concurrency;

namespace {

// The folder's ledger is read, changed and written whole; one change at a
// time, so two checks finishing together do not lose each other's record.
std::mutex& ledgerMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::optional<ModelFileFingerprint> ModelValidation::fingerprintOf(FileSystemActor& fileSystem,
                                                                   const std::filesystem::path& url) {
    const auto size = fileSystem.getFileSize(url);
    if (!size || *size <= 0) {
        return std::nullopt;
    }
    FileAttributes attributes;
    try {
        attributes = fileSystem.fileManager().attributesOfItem(url.string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (attributes.type != FileType::regular) {
        return std::nullopt;
    }
    // The file's number on its volume: a file put in its place with the same
    // size and date (a copy moved over it) is another file.
    std::optional<std::uint64_t> fileNumber;
    if (struct stat info {}; ::lstat(url.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        fileNumber = static_cast<std::uint64_t>(info.st_ino);
    }
    return ModelFileFingerprint{*size, attributes.modificationDate, fileNumber};
}

std::optional<ModelFileFingerprint> ModelValidation::modelFileFingerprint(const std::filesystem::path& url) const {
    if (prefetchedFingerprints_) {
        if (const auto found = prefetchedFingerprints_->find(url); found != prefetchedFingerprints_->end()) {
            return found->second;
        }
    }
    return fingerprintOf(store_.fileSystem, url);
}

Task<std::optional<ModelFileFingerprint>> ModelValidation::modelFileFingerprintOffMain(
    std::filesystem::path url) const {
    auto probe = [fileSystem = &store_.fileSystem,
                  url = std::move(url)]() -> Task<std::optional<ModelFileFingerprint>> {
        co_return fingerprintOf(*fileSystem, url);
    };
    co_return co_await spawn(ioExecutor(), probe).value();
}

std::variant<bool, ValidatedModelFile> ModelValidation::modelFileVerdictBeforeDigest(
    const std::filesystem::path& url, const std::string& key) const {
    return verdictBeforeDigest(modelFileFingerprint(url), key);
}

std::variant<bool, ValidatedModelFile> ModelValidation::verdictBeforeDigest(
    const std::optional<ModelFileFingerprint>& fingerprint, const std::string& key) const {
    if (!fingerprint) return false;
    const auto entry = store_.catalogue.manifestEntry(key);
    if (!entry) return store_.catalogue.manifestItems().empty();
    if (entry->size.wrappedValue >= 1 && entry->size.wrappedValue != fingerprint->size) return false;
    const auto expected = entry->digest();
    if (!expected) return true;
    return ValidatedModelFile{*expected, *fingerprint};
}

Task<bool> ModelValidation::validateModelFile(std::filesystem::path url, std::string key) {
    auto alive = store_.retain();
    // The file-status calls and the ledger wait on the I/O executor: behind
    // a digest reading the same disk one stat can block for a long while.
    const auto verdict = verdictBeforeDigest(co_await modelFileFingerprintOffMain(url), key);
    if (const bool* decided = std::get_if<bool>(&verdict)) co_return *decided;
    const ValidatedModelFile record = std::get<ValidatedModelFile>(verdict);
    if (auto found = validatedModelFiles_.find(key); found != validatedModelFiles_.end() && found->second == record) {
        co_return true;
    }
    // A file checked in an earlier run and unchanged since (size, date and
    // file number) is not read again.
    auto readLedger = [files = &store_.fileManager(),
                       folder = store_.modelsDir]() -> Task<ValidatedModelFileLedger::Records> {
        co_return ValidatedModelFileLedger::read(*files, folder);
    };
    if (const auto records = co_await spawn(ioExecutor(), readLedger).value();
        records.count(key) != 0 && records.at(key) == record) {
        validatedModelFiles_[key] = record;
        co_return true;
    }
    auto underWay = digestsUnderWay_.find(key);
    // A reading already done is not taken up: its waiter forgets it as it
    // resumes, and one left by a check given up on may be of an older file.
    if (underWay == digestsUnderWay_.end() || !(underWay->second.record == record) ||
        underWay->second.digest.isDone()) {
        // Detached, as calculateMD5 runs it (the reading on the digest
        // executor): a check given up on does not stop the reading another
        // one waits for.
        auto read = [url, files = &store_.fileManager(),
                     kind = ContentDigest::kindOf(record.expectedMD5)]() -> Task<std::optional<std::string>> {
            auto work = [url, files, kind] { return ModelFileDigest::calculateSynchronously(url, kind, *files); };
            auto digest = co_await ModelFileDigest::onDigestThreads(std::move(work));
            co_return digest;
        };
        underWay = digestsUnderWay_
                       .insert_or_assign(key, DigestUnderWay{record, spawn(backgroundExecutor(), read), ++digestSerial_})
                       .first;
    }
    const auto reading = underWay->second.digest;
    const auto serial = underWay->second.serial;
    // A check given up on here leaves the reading to any other waiting for it.
    const auto digest = co_await reading.value();
    forgetDigestUnderWay(key, serial);
    if (digest && *digest == record.expectedMD5) {
        co_await recordVerifiedFile(key, record);
        co_return true;
    }
    validatedModelFiles_.erase(key);
    co_await updateLedger(key, std::nullopt);
    co_return false;
}

void ModelValidation::forgetDigestUnderWay(const std::string& key, std::uint64_t serial) {
    const auto found = digestsUnderWay_.find(key);
    if (found != digestsUnderWay_.end() && found->second.serial == serial) digestsUnderWay_.erase(found);
}

bool ModelValidation::isValidModelFile(const std::filesystem::path& url, const std::string& key) const {
    const auto verdict = modelFileVerdictBeforeDigest(url, key);
    if (const bool* decided = std::get_if<bool>(&verdict)) return *decided;
    const auto found = validatedModelFiles_.find(key);
    return found != validatedModelFiles_.end() && found->second == std::get<ValidatedModelFile>(verdict);
}

bool ModelValidation::isRecordedValidFile(const std::filesystem::path& url, const std::string& key) const {
    const auto fingerprint = modelFileFingerprint(url);
    if (!fingerprint) return false;
    if (const auto found = validatedModelFiles_.find(key);
        found != validatedModelFiles_.end() && found->second.fingerprint == *fingerprint) {
        return true;
    }
    const auto records = ValidatedModelFileLedger::read(store_.fileManager(), store_.modelsDir);
    const auto found = records.find(key);
    return found != records.end() && found->second.fingerprint == *fingerprint;
}

Task<void> ModelValidation::updateLedger(std::string key, std::optional<ValidatedModelFile> record) {
    auto write = [files = &store_.fileManager(), folder = store_.modelsDir, key = std::move(key),
                  record = std::move(record)]() -> Task<void> {
        std::lock_guard lock(ledgerMutex());
        auto records = ValidatedModelFileLedger::read(*files, folder);
        const auto found = records.find(key);
        if (record) {
            if (found != records.end() && found->second == *record) co_return;
            records[key] = *record;
        } else {
            if (found == records.end()) co_return;
            records.erase(found);
        }
        try {
            ValidatedModelFileLedger::write(*files, folder, records);
        } catch (const std::exception& error) {
            vlog(VLogLevel::warning, "{}", std::string("ModelManager: Could not record the verified model files: ") +
                                    error.what());
        }
    };
    co_await spawn(ioExecutor(), write).value();
}

Task<void> ModelValidation::recordVerifiedFile(std::string key, ValidatedModelFile record) {
    validatedModelFiles_[key] = record;
    co_await updateLedger(std::move(key), std::move(record));
}

namespace {

// What a voice file is checked against: the manifest's size and digest, or
// the catalogue's size; a verdict kept for a fingerprint holds only for the
// same terms.
std::string voiceTerms(const std::filesystem::path& url, const std::optional<ManifestItem>& manifestItem,
                       std::optional<std::int64_t>& expectedSize) {
    if (manifestItem) {
        expectedSize = manifestItem->size.wrappedValue;
        return "manifest " + std::to_string(*expectedSize) + " " + manifestItem->digest().value_or("");
    }
    const auto& sizes = Constants::Models::voiceSizes();
    if (auto found = sizes.find(url.stem().string()); found != sizes.end()) {
        expectedSize = found->second;
        return "catalogue " + std::to_string(found->second);
    }
    return "catalogue any";
}

// The whole check of one voice file: its size, its decoding as a voice
// style, and its digest when the manifest gives one. Touches nothing of the
// store, so it may run off the main actor.
bool voiceFileVerdict(const std::filesystem::path& url, const std::optional<ManifestItem>& manifestItem,
                      std::optional<std::int64_t> expectedSize, FileSystemActor& fileSystem) {
    if (expectedSize) {
        const auto size = fileSystem.getFileSize(url);
        if (!size || *size != *expectedSize) return false;
    }
    try {
        const auto file = fileSystem.fileManager().openForReading(url);
        std::string data;
        char buffer[65536];
        for (;;) {
            const auto count = file->read(buffer, sizeof(buffer));
            data.append(buffer, count);
            if (count < sizeof(buffer)) break;
            if (data.size() > 64 * 1024 * 1024) return false; // no style file comes near this
        }
        VoiceStyle::parse(data, url.stem().string());
    } catch (const std::exception&) {
        return false;
    }
    if (!manifestItem) return true;
    const auto expected = manifestItem->digest();
    if (!expected) return true;
    const auto digest =
        ModelFileDigest::calculateSynchronously(url, ContentDigest::kindOf(*expected), fileSystem.fileManager());
    return digest && *digest == *expected;
}

} // namespace

bool ModelValidation::validateVoiceFileSynchronously(const std::filesystem::path& url,
                                                     const std::optional<ManifestItem>& manifestItem) const {
    std::optional<std::int64_t> expectedSize;
    const auto terms = voiceTerms(url, manifestItem, expectedSize);
    const auto fingerprint = modelFileFingerprint(url);
    if (fingerprint) {
        const auto found = validatedVoiceFiles_.find(url);
        if (found != validatedVoiceFiles_.end() && found->second == ValidatedModelFile{terms, *fingerprint}) {
            return true;
        }
    }
    const bool valid = voiceFileVerdict(url, manifestItem, expectedSize, store_.fileSystem);
    if (valid && fingerprint) {
        validatedVoiceFiles_[url] = ValidatedModelFile{terms, *fingerprint};
    } else {
        validatedVoiceFiles_.erase(url);
    }
    return valid;
}

Task<bool> ModelValidation::validateVoiceFile(std::filesystem::path url, std::optional<ManifestItem> manifestItem) {
    auto alive = store_.retain();
    std::optional<std::int64_t> expectedSize;
    const auto terms = voiceTerms(url, manifestItem, expectedSize);
    const auto fingerprint = co_await modelFileFingerprintOffMain(url);
    if (fingerprint) {
        const auto found = validatedVoiceFiles_.find(url);
        if (found != validatedVoiceFiles_.end() && found->second == ValidatedModelFile{terms, *fingerprint}) {
            co_return true;
        }
    }
    // Decoding and hashing run detached on the digest executor, so the main
    // actor stays free.
    FileSystemActor* fileSystem = &store_.fileSystem;
    auto check = [url, manifestItem, expectedSize, fileSystem]() -> Task<bool> {
        auto work = [url, manifestItem, expectedSize, fileSystem] {
            return voiceFileVerdict(url, manifestItem, expectedSize, *fileSystem);
        };
        const bool verdict = co_await ModelFileDigest::onDigestThreads(std::move(work));
        co_return verdict;
    };
    auto handle = spawn(backgroundExecutor(), check);
    const bool valid = co_await handle.value();
    if (valid && fingerprint) {
        validatedVoiceFiles_[url] = ValidatedModelFile{terms, *fingerprint};
    } else {
        validatedVoiceFiles_.erase(url);
    }
    co_return valid;
}

Task<void> ModelValidation::discardInvalidVoiceFile(std::filesystem::path url, std::string key) {
    auto alive = store_.retain();
    bool mark = false;
    try {
        FileSystemActor::Decision decide = [key, url](FileManagerProviding& manager)
            -> std::optional<IsolatedFileMutation> {
            if (!manager.fileExists(url.string())) return std::nullopt;
            vlog(VLogLevel::warning, "{}", "ModelManager: Removing invalid voice file " + key);
            return IsolatedFileMutation::remove();
        };
        mark = co_await store_.fileSystem.mutate(url, decide);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        mark = true;
    }
    if (mark) integrityFailureCache_.insert(key);
}

bool ModelValidation::isEncoderFolderPresent(const std::filesystem::path& folder) const {
    try {
        const auto attributes = store_.fileManager().attributesOfItem(folder.string());
        if (attributes.type != FileType::directory) return false;
        return !store_.fileManager().contentsOfDirectory(folder).empty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace voxlet::detail
