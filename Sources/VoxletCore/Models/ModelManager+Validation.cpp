/*
 * Decides whether model and voice files on disk can be used, and keeps the evidence so that large
 * files are hashed as seldom as possible. A model check starts from a file fingerprint, weighs it
 * against the manifest, looks in an in-memory map, then in a ledger in the models folder, and
 * reads the file for its digest last. The coroutine versions move disk work to the I/O or
 * background executor and change the manager's maps back in their own body. Readiness of the
 * selected engine is built from these checks, and the remaining functions remove outdated or
 * invalid assets, name files for display and unpack archives.
 */
#include "VoxletCore/Models/ModelManager.hpp"

#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/ModelFileDigest.hpp"
#include "VoxletCore/Models/ValidatedModelFileLedger.hpp"
#include "VoxletCore/Models/VoiceStyle.hpp"
#include "VoxletCore/Models/WhisperPrewarmer.hpp"

#include <nlohmann/json.hpp>

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <algorithm>
#include <mutex>

#include <sys/stat.h>

namespace voxlet {

using namespace concurrency;
using voxlet::detail::startsWith;
using voxlet::detail::endsWith;
using voxlet::detail::replacingAll;
using voxlet::detail::voiceStylePrefix;

namespace {

std::string lowercased(std::string text) {
    // Works byte by byte. The unsigned char parameter matters because std::tolower is undefined
    // for the negative values a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Adds to the whole path instead of replacing the extension: "x-encoder.mlmodelc" becomes
// "x-encoder.mlmodelc.disabled".
std::string withDisabledExtension(const std::filesystem::path& folder) { return folder.string() + ".disabled"; }

} // namespace

namespace {

// A model file's size, modification date and file number, or none when no
// regular file of some size is there. Blocking file-status calls: the store
// makes them on the I/O executor where it can wait for them.
std::optional<ModelFileFingerprint> fingerprintOf(FileSystemActor& fileSystem, const std::filesystem::path& url) {
    const auto size = fileSystem.getFileSize(url);
    // An empty file counts as absent, so a zero-length leftover fails before a digest is
    // considered.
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
    // lstat does not follow links, so a symbolic link fails the S_ISREG test. The fingerprint is
    // then still returned, without a file number.
    if (struct stat info {}; ::lstat(url.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        fileNumber = static_cast<std::uint64_t>(info.st_ino);
    }
    return ModelFileFingerprint{*size, attributes.modificationDate, fileNumber};
}

// The folder's ledger is read, changed and written whole; one change at a
// time, so two checks finishing together do not lose each other's record.
std::mutex& ledgerMutex() {
    // A function-local static is initialised once, even when threads race for it, and gives the
    // whole process one mutex whatever the number of managers.
    static std::mutex mutex;
    return mutex;
}

} // namespace

// During the synchronous part of selectedStackReadyOnDiskOffMain the answer comes from the
// fingerprints gathered beforehand. An entry may itself be empty, which means the file was absent
// then, and is returned without asking the disk again. A path that was not gathered falls through
// to a direct call.
std::optional<ModelFileFingerprint> ModelManager::modelFileFingerprint(const std::filesystem::path& url) const {
    if (prefetchedFingerprints_) {
        if (const auto found = prefetchedFingerprints_->find(url); found != prefetchedFingerprints_->end()) {
            return found->second;
        }
    }
    return fingerprintOf(*fileSystem_, url);
}

Task<std::optional<ModelFileFingerprint>> ModelManager::modelFileFingerprintOffMain(std::filesystem::path url) const {
    // The closure is a named local because a coroutine lambda reads its captures through the
    // closure object, not from its own frame.
    auto probe = [fileSystem = fileSystem_, url = std::move(url)]() -> Task<std::optional<ModelFileFingerprint>> {
        co_return fingerprintOf(*fileSystem, url);
    };
    co_return co_await spawn(ioExecutor(), probe).value();
}

std::variant<bool, ValidatedModelFile> ModelManager::modelFileVerdictBeforeDigest(const std::filesystem::path& url,
                                                                                  const std::string& key) const {
    return verdictBeforeDigest(modelFileFingerprint(url), key);
}

// A bool is the final answer; a ValidatedModelFile means that the digest has still to be matched.
// With a manifest size of 1000, a file of 999 bytes gives false, and one of 1000 bytes gives true
// when the entry has no digest, or the record to check when it has one.
std::variant<bool, ValidatedModelFile> ModelManager::verdictBeforeDigest(
    const std::optional<ModelFileFingerprint>& fingerprint, const std::string& key) const {
    if (!fingerprint) return false;
    const auto entry = manifestEntry(key);
    // Without a loaded manifest a non-empty regular file passes. Once the manifest has items, a
    // key it does not list is refused.
    if (!entry) return manifestItems_.empty();
    // A manifest size below 1 is taken as unknown and skips the comparison.
    if (entry->size.wrappedValue >= 1 && entry->size.wrappedValue != fingerprint->size) return false;
    const auto expected = entry->md5();
    if (!expected) return true;
    return ValidatedModelFile{*expected, *fingerprint};
}

// Goes from the cheapest evidence to the dearest and returns at the first that settles the matter.
// The arguments are taken by value and self is held because the caller's objects may be gone by
// the time the coroutine resumes.
Task<bool> ModelManager::validateModelFile(std::filesystem::path url, std::string key) {
    auto self = shared_from_this();
    // The file-status calls and the ledger wait on the I/O executor: behind
    // a digest reading the same disk one stat can block for a long while.
    const auto verdict = verdictBeforeDigest(co_await modelFileFingerprintOffMain(url), key);
    if (const bool* decided = std::get_if<bool>(&verdict)) co_return *decided;
    // Joins the expected digest to the present fingerprint, so a new manifest digest and a changed
    // file both make the equality tests below fail.
    const ValidatedModelFile record = std::get<ValidatedModelFile>(verdict);
    if (auto found = validatedModelFiles_.find(key); found != validatedModelFiles_.end() && found->second == record) {
        co_return true;
    }
    // A file checked in an earlier run and unchanged since (size, date and
    // file number) is not read again.
    auto readLedger = [files = &fileManager(), folder = modelsDir_]() -> Task<ValidatedModelFileLedger::Records> {
        co_return ValidatedModelFileLedger::read(*files, folder);
    };
    if (const auto records = co_await spawn(ioExecutor(), readLedger).value();
        records.count(key) != 0 && records.at(key) == record) {
        // Copied into memory because isValidModelFile looks only in this map and does not read the
        // ledger.
        validatedModelFiles_[key] = record;
        co_return true;
    }
    // Checks of the same key and the same record share one reading, so two callers arriving
    // together do not hash a large file twice.
    auto underWay = digestsUnderWay_.find(key);
    // A reading already done is not taken up: its waiter forgets it as it
    // resumes, and one left by a check given up on may be of an older file.
    if (underWay == digestsUnderWay_.end() || !(underWay->second.record == record) ||
        underWay->second.digest.isDone()) {
        // Detached on the background executor, as calculateMD5 runs it: a
        // check given up on does not stop the reading another one waits for.
        auto read = [url, files = &fileManager()]() -> Task<std::optional<std::string>> {
            co_return ModelFileDigest::calculateMD5Synchronously(url, *files);
        };
        // An entry for a different record is overwritten, but those waiting on it hold their own
        // handle and serial and finish undisturbed.
        underWay = digestsUnderWay_
                       .insert_or_assign(key, DigestUnderWay{record, spawn(backgroundExecutor(), read), ++digestSerial_})
                       .first;
    }
    // Handle and serial are copied before the await, since another check may replace or erase the
    // map entry while this one is suspended.
    const auto reading = underWay->second.digest;
    const auto serial = underWay->second.serial;
    // A check given up on here leaves the reading to any other waiting for it.
    const auto digest = co_await reading.value();
    forgetDigestUnderWay(key, serial);
    // A file that could not be read has no digest and takes the same path as a mismatch.
    if (digest && *digest == record.expectedMD5) {
        // Set before the ledger is awaited, so a check running in the meantime already finds the
        // result. The fingerprint was taken before the reading, so a file replaced during it is
        // compared with the old fingerprint next time.
        validatedModelFiles_[key] = record;
        co_await updateLedger(key, record);
        co_return true;
    }
    // Both records are dropped; otherwise an entry from an earlier success could outlive the
    // failed check.
    validatedModelFiles_.erase(key);
    co_await updateLedger(key, std::nullopt);
    co_return false;
}

// The serial tells apart two readings for one key. If reading 1 was replaced by reading 2, the
// waiter for 1 finds serial 2 here and leaves the entry for those still waiting on it.
void ModelManager::forgetDigestUnderWay(const std::string& key, std::uint64_t serial) {
    const auto found = digestsUnderWay_.find(key);
    if (found != digestsUnderWay_.end() && found->second.serial == serial) digestsUnderWay_.erase(found);
}

// Never hashes and never opens the ledger. A file whose manifest entry has a digest therefore
// gives false until validateModelFile has accepted it in this run.
bool ModelManager::isValidModelFile(const std::filesystem::path& url, const std::string& key) const {
    const auto verdict = modelFileVerdictBeforeDigest(url, key);
    if (const bool* decided = std::get_if<bool>(&verdict)) return *decided;
    const auto found = validatedModelFiles_.find(key);
    return found != validatedModelFiles_.end() && found->second == std::get<ValidatedModelFile>(verdict);
}

// Asks whether this very file passed once, not whether it meets the present manifest: fingerprints
// are compared and the expected digest is left out. When the map has no match, the ledger is read
// on the calling thread.
bool ModelManager::isRecordedValidFile(const std::filesystem::path& url, const std::string& key) const {
    const auto fingerprint = modelFileFingerprint(url);
    if (!fingerprint) return false;
    if (const auto found = validatedModelFiles_.find(key);
        found != validatedModelFiles_.end() && found->second.fingerprint == *fingerprint) {
        return true;
    }
    const auto records = ValidatedModelFileLedger::read(fileManager(), modelsDir_);
    const auto found = records.find(key);
    return found != records.end() && found->second.fingerprint == *fingerprint;
}

// A record is stored under the key, and an empty one removes the key. An unchanged ledger is not
// rewritten.
Task<void> ModelManager::updateLedger(std::string key, std::optional<ValidatedModelFile> record) {
    auto write = [files = &fileManager(), folder = modelsDir_, key = std::move(key),
                  record = std::move(record)]() -> Task<void> {
        // Held from the read to the write. There is no co_await in between, so the lock is
        // released on the thread that took it.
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
            // A failed write is logged and not passed on: the verdict stands, and an accepted file
            // may just have to be hashed again in a later run.
            ValidatedModelFileLedger::write(*files, folder, records);
        } catch (const std::exception& error) {
            VLog::shared()->warning(std::string("ModelManager: Could not record the verified model files: ") +
                                    error.what());
        }
    };
    co_await spawn(ioExecutor(), write).value();
}

namespace {

// What a voice file is checked against: the manifest's size and digest, or
// the catalogue's size; a verdict kept for a fingerprint holds only for the
// same terms.
std::string voiceTerms(const std::filesystem::path& url, const std::optional<ManifestItem>& manifestItem,
                       std::optional<std::int64_t>& expectedSize) {
    // The terms join source, size and digest: size 500 and digest "ab" give "manifest 500 ab". If
    // either value changes, the text differs and a kept verdict no longer matches.
    if (manifestItem) {
        expectedSize = manifestItem->size.wrappedValue;
        return "manifest " + std::to_string(*expectedSize) + " " + manifestItem->md5().value_or("");
    }
    const auto& sizes = Constants::Models::voiceSizes();
    // The catalogue is keyed by the file name without its extension, so "A.json" is looked up as
    // "A".
    if (auto found = sizes.find(url.stem().string()); found != sizes.end()) {
        expectedSize = found->second;
        return "catalogue " + std::to_string(found->second);
    }
    // The expected size stays empty here, so voiceFileVerdict skips the size comparison and
    // decoding alone decides.
    return "catalogue any";
}

// The whole check of one voice file: its size, its decoding as a voice
// style, and its digest when the manifest gives one. Touches nothing of the
// store, so it may run off the main actor.
bool voiceFileVerdict(const std::filesystem::path& url, const std::optional<ManifestItem>& manifestItem,
                      std::optional<std::int64_t> expectedSize, FileSystemActor& fileSystem) {
    // The size comes first because it can refuse a file without opening it.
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
            // A read shorter than the buffer is taken as the end of the file.
            if (count < sizeof(buffer)) break;
            // Tested after each full chunk of 65536 bytes: 1024 chunks make exactly 64 MiB and
            // still pass, and a 1025th full chunk ends the check with false.
            if (data.size() > 64 * 1024 * 1024) return false; // no style file comes near this
        }
        // The parsed style is thrown away. The call matters for its exception, which the handler
        // turns into false.
        VoiceStyle::parse(data, url.stem().string());
    } catch (const std::exception&) {
        return false;
    }
    if (!manifestItem) return true;
    const auto expected = manifestItem->md5();
    if (!expected) return true;
    // Reached only when the manifest gives a digest; the file is read a second time for it, after
    // the cheaper tests have passed.
    const auto digest = ModelFileDigest::calculateMD5Synchronously(url, fileSystem.fileManager());
    return digest && *digest == *expected;
}

} // namespace

// Unlike isValidModelFile, this does the full check on the calling thread when no kept verdict
// fits. Only successes are kept, so a failing file is examined afresh on each call.
bool ModelManager::validateVoiceFileSynchronously(const std::filesystem::path& url,
                                                  const std::optional<ManifestItem>& manifestItem) const {
    std::optional<std::int64_t> expectedSize;
    const auto terms = voiceTerms(url, manifestItem, expectedSize);
    const auto fingerprint = modelFileFingerprint(url);
    if (fingerprint) {
        const auto found = validatedVoiceFiles_.find(url);
        // The first field, which holds an expected digest for model files, holds the terms text
        // here. The map is keyed by path, not by manifest key.
        if (found != validatedVoiceFiles_.end() && found->second == ValidatedModelFile{terms, *fingerprint}) {
            return true;
        }
    }
    const bool valid = voiceFileVerdict(url, manifestItem, expectedSize, *fileSystem_);
    // Without a fingerprint a success could not be tied to a particular file, so nothing is kept
    // and an older entry is dropped.
    if (valid && fingerprint) {
        validatedVoiceFiles_[url] = ValidatedModelFile{terms, *fingerprint};
    } else {
        validatedVoiceFiles_.erase(url);
    }
    return valid;
}

// Follows the same steps as validateVoiceFileSynchronously and shares its map, so a success found
// by one spares the other the work.
Task<bool> ModelManager::validateVoiceFile(std::filesystem::path url, std::optional<ManifestItem> manifestItem) {
    auto self = shared_from_this();
    std::optional<std::int64_t> expectedSize;
    const auto terms = voiceTerms(url, manifestItem, expectedSize);
    const auto fingerprint = co_await modelFileFingerprintOffMain(url);
    if (fingerprint) {
        const auto found = validatedVoiceFiles_.find(url);
        if (found != validatedVoiceFiles_.end() && found->second == ValidatedModelFile{terms, *fingerprint}) {
            co_return true;
        }
    }
    // Decoding and hashing run in a detached task on the background
    // executor, so the main actor stays free.
    FileSystemActor* fileSystem = fileSystem_;
    // Captures copies and the file system pointer instead of this, so the manager's own state is
    // not touched from the background executor.
    auto check = [url, manifestItem, expectedSize, fileSystem]() -> Task<bool> {
        co_return voiceFileVerdict(url, manifestItem, expectedSize, *fileSystem);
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

// Removes the file through the file system actor and records the key as an integrity failure when
// mutate returns true or throws something other than a cancellation.
Task<void> ModelManager::discardInvalidVoiceFile(std::filesystem::path url, std::string key) {
    auto self = shared_from_this();
    bool mark = false;
    try {
        FileSystemActor::Decision decide = [key, url](FileManagerProviding& manager)
            -> std::optional<IsolatedFileMutation> {
            // Looked up again inside the decision, because the file may have gone since it was
            // found invalid; an empty decision asks for no change.
            if (!manager.fileExists(url.string())) return std::nullopt;
            VLog::shared()->warning("ModelManager: Removing invalid voice file " + key);
            return IsolatedFileMutation::remove();
        };
        mark = co_await fileSystem_->mutate(url, decide);
    } catch (const CancellationError&) {
        // A cancelled removal says nothing about the file, so the key is not marked.
        throw;
    } catch (...) {
        mark = true;
    }
    if (mark) integrityFailureCache_.insert(key);
}

// Looks for a directory with at least one entry and does not examine the contents. An error while
// looking counts as absent.
bool ModelManager::isEncoderFolderPresent(const std::filesystem::path& folder) const {
    try {
        const auto attributes = fileManager().attributesOfItem(folder.string());
        if (attributes.type != FileType::directory) return false;
        return !fileManager().contentsOfDirectory(folder).empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool ModelManager::isSelectedStackReadyOnDisk() {
    // Set by purgeOutdatedSupertonicAssetsIfNeeded when the old folder could not be removed. It
    // blocks readiness whichever engine is selected, until a later purge succeeds.
    if (integrityFailureCache_.count("models/supertonic") != 0) {
        return false;
    }
    const auto policy = currentRequirementPolicy();
    // Picks the check by the form of the path: voice prefix first, then the folder endings, and
    // the manifest check for the rest.
    auto passes = [this](const std::string& path) {
        const auto url = modelsDir_ / path;
        if (startsWith(path, voiceStylePrefix)) {
            return validateVoiceFileSynchronously(url, manifestEntry(path));
        }
        if (endsWith(path, ".mlmodelc") || endsWith(path, ".disabled")) {
            return isEncoderFolderPresent(url);
        }
        return isValidModelFile(url, path);
    };
    bool ready = true;
    // Stops at the first path that fails, so later files are not examined.
    for (const auto& path : policy.requiredOnDiskPaths()) {
        if (!passes(path)) {
            ready = false;
            break;
        }
    }
    if (ready && policy.includeWhisperCoreML && policy.whisperModel) {
        // "ggml-x.bin" leads to "ggml-x-encoder.mlmodelc". The folder counts under its plain name
        // or with ".disabled" added.
        const auto encoder = replacingAll(policy.whisperModel->filename, ".bin", "-encoder.mlmodelc");
        ready = passes(encoder) || passes(encoder + ".disabled");
    }
    if (!ready) {
        VLog::shared()->debug("ModelManager: Selected stack is not ready");
    }
    return ready;
}

// Gathers the fingerprints on the I/O executor, then runs the ordinary synchronous check against
// them, so both ways follow one set of rules.
Task<bool> ModelManager::selectedStackReadyOnDiskOffMain() {
    auto self = shared_from_this();
    std::vector<std::filesystem::path> files;
    for (const auto& path : currentRequirementPolicy().requiredOnDiskPaths()) {
        // Folders are judged by isEncoderFolderPresent, which does not use fingerprints.
        if (endsWith(path, ".mlmodelc") || endsWith(path, ".disabled")) continue;
        files.push_back(modelsDir_ / path);
    }
    auto probe = [fileSystem = fileSystem_, files = std::move(files)]() -> Task<Fingerprints> {
        Fingerprints found;
        // Absent files are entered too, with an empty value; otherwise the lookup would miss and
        // ask the disk again during the synchronous check.
        for (const auto& file : files) found.emplace(file, fingerprintOf(*fileSystem, file));
        co_return found;
    };
    const auto fingerprints = co_await spawn(ioExecutor(), probe).value();
    // No suspension from here on: the fingerprints stand for the disk only
    // for this one synchronous check.
    prefetchedFingerprints_ = &fingerprints;
    bool ready = false;
    try {
        ready = isSelectedStackReadyOnDisk();
    } catch (...) {
        // The pointer refers to a local of this coroutine, so it must be cleared on the throwing
        // path as well as on the normal one.
        prefetchedFingerprints_ = nullptr;
        throw;
    }
    prefetchedFingerprints_ = nullptr;
    co_return ready;
}

Task<ModelState> ModelManager::stateFromDiskOffMain() {
    co_return (co_await selectedStackReadyOnDiskOffMain()) ? ModelState::ready() : ModelState::missing({});
}

Task<bool> ModelManager::checkIsReady() { co_return co_await selectedStackReadyOnDiskOffMain(); }

bool ModelManager::isReady() {
    if (Constants::App::isMockingModels()) return true;
    // While the state is initializing the answer is false, even if the files are already in place.
    if (state_.get().kind() == ModelState::Kind::initializing) return false;
    return isSelectedStackReadyOnDisk();
}

Task<void> ModelManager::refreshDownloadedModels() {
    auto self = shared_from_this();
    VLog::shared()->debug("ModelManager: Refreshing downloaded models...");
    std::vector<VoiceInfo> voices;
    // A copy, because the member may change while the loop is suspended in a check.
    const auto candidates = allVoices_;
    for (const auto& voice : candidates) {
        const std::string key = std::string(voiceStylePrefix) + voice.name + ".json";
        const auto url = modelsDir_ / key;
        const auto entry = manifestEntry(key);
        if (co_await validateVoiceFile(url, entry)) {
            voices.push_back(voice);
        } else {
            // An invalid voice file is deleted, whereas a Whisper file that fails below is merely
            // left out of the list.
            co_await discardInvalidVoiceFile(url, key);
        }
    }
    std::vector<WhisperModel> whisper;
    const auto models = availableWhisperModels_.get();
    for (const auto& model : models) {
        const auto modelURL = modelsDir_ / model.filename;
        if (!(co_await validateModelFile(modelURL, model.filename))) {
            continue;
        }
        // The encoder folder is demanded only when Core ML is both available and switched on;
        // otherwise the model file alone is enough.
        if (coreMLAvailable() && config_->enableCoreML.get()) {
            const auto folder = modelsDir_ / replacingAll(model.filename, ".bin", "-encoder.mlmodelc");
            if (!isEncoderFolderPresent(folder) && !isEncoderFolderPresent(withDisabledExtension(folder))) {
                VLog::shared()->debug("ModelManager: Core ML asset missing for " + model.name + " at " +
                                      folder.string());
                continue;
            }
        }
        whisper.push_back(model);
    }
    VLog::shared()->debug("ModelManager: Refresh complete. Found " + std::to_string(voices.size()) + " voices and " +
                          std::to_string(whisper.size()) + " whisper models.");
    // Awaited before the assignments, so lists and state change together with no suspension
    // between them.
    const bool ready = co_await selectedStackReadyOnDiskOffMain();
    downloadedVoices_ = std::move(voices);
    downloadedWhisperModels_ = std::move(whisper);
    if (ready) {
        state_ = ModelState::ready();
    } else if (state_.get().kind() == ModelState::Kind::ready) {
        state_ = ModelState::missing({});
    }
}

Task<bool> ModelManager::isWhisperBinaryReady(WhisperModel model) {
    const auto modelURL = modelsDir_ / model.filename;
    co_return co_await validateModelFile(modelURL, model.filename);
}

// Accepts the folder under either name and ignores the Core ML setting, so it tells what is on
// disk, not what is in use.
bool ModelManager::isWhisperCoreMLReady(const WhisperModel& model) const {
    const auto folder = modelsDir_ / replacingAll(model.filename, ".bin", "-encoder.mlmodelc");
    return isEncoderFolderPresent(folder) || isEncoderFolderPresent(withDisabledExtension(folder));
}

// Built anew from the present settings and lists on each call, so a result held across a
// suspension may be out of date.
ModelRequirementPolicy ModelManager::currentRequirementPolicy() const {
    std::vector<std::string> voiceNames;
    for (const auto& voice : availableVoices_.get()) voiceNames.push_back(voice.name);
    return ModelRequirementPolicy::make(config_->selectedTranscriptionEngine.get().rawValue(),
                                        config_->selectedWhisperModel.get(), availableWhisperModels_.get(),
                                        std::move(voiceNames), coreMLAvailable() && config_->enableCoreML.get());
}

void ModelManager::prewarmWhisperIfSelected() {
    if (currentRequirementPolicy().engine == TranscriptionEngineType::whisper && whisperPrewarmer) {
        whisperPrewarmer->prewarm(config_->selectedWhisperModel.get(), config_, std::nullopt);
    }
}

namespace {

// Whether the Supertonic folder at `root` is of an older release, and why.
std::pair<bool, std::string> supertonicPurgeDecision(const std::filesystem::path& root, FileManagerProviding& files) {
    const auto manifest = root / "onnx" / "tts.json";
    const auto styles = root / "voice_styles";
    const bool hasStyles = files.fileExists(styles.string());
    // With neither the manifest nor the styles folder there is nothing to judge, as before a first
    // download, and nothing is purged. Styles without the manifest are taken as a leftover.
    if (!files.fileExists(manifest.string())) {
        if (hasStyles) return {true, "onnx/tts.json missing but voice_styles present"};
        return {false, ""};
    }
    nlohmann::json object;
    try {
        const auto file = files.openForReading(manifest);
        std::string data;
        char buffer[65536];
        for (;;) {
            const auto count = file->read(buffer, sizeof(buffer));
            data.append(buffer, count);
            if (count < sizeof(buffer) || data.size() > 16 * 1024 * 1024) break;
        }
        object = nlohmann::json::parse(data);
    } catch (const std::exception&) {
        return {true, "tts.json unreadable"};
    }
    // Valid JSON may also be an array or a number; the lookups below need an object.
    if (!object.is_object()) return {true, "tts.json unreadable"};
    // A missing or non-text field becomes an empty optional, which is unequal to the expected
    // string and so leads to a purge.
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto version = text("tts_version");
    const auto split = text("split");
    if (version != std::string(Constants::Models::expectedSupertonicTtsVersion) ||
        split != std::string(Constants::Models::expectedSupertonicSplit)) {
        return {true, "tts_version=" + version.value_or("nil") + ", split=" + split.value_or("nil") + "; expected " +
                          std::string(Constants::Models::expectedSupertonicTtsVersion) + "/" +
                          std::string(Constants::Models::expectedSupertonicSplit)};
    }
    if (!hasStyles) return {false, ""};
    for (const auto& [name, expected] : Constants::Models::voiceSizes()) {
        const auto file = styles / (name + ".json");
        // A style that is not there is no sign of an older release; only files that exist are
        // measured.
        if (!files.fileExists(file.string())) continue;
        std::optional<std::int64_t> size;
        try {
            size = files.attributesOfItem(file.string()).size;
        } catch (const std::exception&) {
        }
        // A size that cannot be read counts against the folder, so doubt leads to a purge.
        if (!size) return {true, "voice style " + name + ".json size unreadable"};
        if (*size != expected) {
            return {true, "voice style " + name + ".json size " + std::to_string(*size) + " != expected " +
                              std::to_string(expected) + " (outdated non-v3; ~420KB vs ~292KB)"};
        }
    }
    return {false, ""};
}

} // namespace

// Judges and removes the folder as a whole: one style of the wrong size is enough to ask for the
// removal of everything under the root.
Task<void> ModelManager::purgeOutdatedSupertonicAssetsIfNeeded() {
    auto self = shared_from_this();
    const auto root = modelsDir_ / "models/supertonic";
    std::exception_ptr failure;
    try {
        FileSystemActor::Decision decide = [root](FileManagerProviding& files) -> std::optional<IsolatedFileMutation> {
            const auto [purge, reason] = supertonicPurgeDecision(root, files);
            if (!purge) return std::nullopt;
            VLog::shared()->warning("ModelManager: Purging outdated non-v3 Supertonic at " + root.string() + " (" +
                                    reason + ")");
            return IsolatedFileMutation::remove();
        };
        co_await fileSystem_->mutate(root, decide);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Also reached when nothing had to be purged, which lifts the block left by an earlier
        // failure.
        integrityFailureCache_.erase("models/supertonic");
        co_return;
    }
    VLog::shared()->error("ModelManager: Failed to purge outdated Supertonic at " + root.string() + ": " +
                          errorDescription(failure));
    // Marked before the throw, so isSelectedStackReadyOnDisk keeps answering false even if the
    // caller swallows the error.
    integrityFailureCache_.insert("models/supertonic");
    throw ModelError::integrityFailure("models/supertonic");
}

std::string ModelManager::friendlyName(const std::string& key) {
    const auto lower = lowercased(key);
    const std::pair<const char*, const char*> rules[] = {
        {"text_encoder.onnx", "Neural Text Encoder"},
        {"duration_predictor.onnx", "Speech Rhythm Predictor"},
        {"vector_estimator.onnx", "Voice Feature Generator"},
        {"vocoder.onnx", "Neural Audio Synthesizer"},
        {"unicode_indexer.json", "Linguistic Processor"},
        {"tts.json", "Engine Configuration"},
        {"vocab.txt", "Neural Vocabulary"},
        {"nemo128.onnx", "Audio Feature Extractor"},
        {"encoder-model.int8.onnx", "Conformer Encoder"},
        {"decoder_joint-model.int8.onnx", "TDT Decoder Joint"},
    };
    // The first needle found in the lowercased key wins, so needles must be lowercase and a more
    // specific one must stand before a shorter one it contains.
    for (const auto& [needle, name] : rules) {
        if (lower.find(needle) != std::string::npos) return name;
    }
    // Taken from the original key to keep its case: "a/B.bin" gives "B.bin", and a key without a
    // slash is used whole.
    const auto last = key.substr(key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
    if (startsWith(lower, voiceStylePrefix)) {
        return "Voice style " + replacingAll(last, ".json", "");
    }
    if (lower.find("ggml-") != std::string::npos) return "Transcription Engine";
    return last;
}

Task<void> ModelManager::unzip(std::filesystem::path file, std::filesystem::path destination) {
    auto self = shared_from_this();
    const auto name = file.filename().string();
    VLog::shared()->info("ModelManager: Unzipping " + name + " to " + destination.string() + "...");
    // With -o existing files are overwritten without a question, which would otherwise wait for an
    // answer; -q keeps the output short.
    std::vector<std::string> arguments{"-q", "-o", file.string(), "-d", destination.string()};
    const std::filesystem::path unzipTool("/usr/bin/unzip");
    const auto result = co_await shellProvider_->run(unzipTool, std::move(arguments), *clock_);
    // A process ended by a signal counts as failed even when its status reads 0.
    if (result.terminationStatus == 0 && !result.terminationSignal) {
        VLog::shared()->info("ModelManager: Successfully unzipped " + name);
        co_return;
    }
    const std::string message = "Unzip failed for " + name + " (status: " +
                                std::to_string(result.terminationStatus) + "): " + result.error;
    VLog::shared()->error("ModelManager: " + message);
    throw ModelError::unzipFailure(message);
}

} // namespace voxlet
