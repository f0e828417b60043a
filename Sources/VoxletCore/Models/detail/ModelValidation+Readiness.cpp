/*
 * Answers whether the selected models are on disk and usable, publishes the list of downloaded
 * ones, and removes a Supertonic folder of an older release. The synchronous
 * isSelectedStackReadyOnDisk holds the rules; the off-main variant takes the fingerprints first
 * and then runs that same check, and the state, refresh and checkIsReady calls go through it. The
 * check computes no digest for model files: one whose manifest entry has a digest passes only if
 * this run already holds a matching record, so validation has to come before it. The purge sets or
 * clears the integrity mark that the check looks at first.
 */
#include "VoxletCore/Models/detail/ModelValidation.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

#include <nlohmann/json.hpp>

namespace voxlet::detail {

using namespace concurrency;

namespace {

// The suffix follows the whole folder name: "base-encoder.mlmodelc" becomes
// "base-encoder.mlmodelc.disabled".
std::string withDisabledExtension(const std::filesystem::path& folder) { return folder.string() + ".disabled"; }

// Whether the Supertonic folder at `root` is of an older release, and why.
std::pair<bool, std::string> supertonicPurgeDecision(const std::filesystem::path& root, FileManagerProviding& files) {
    const auto manifest = root / "onnx" / "tts.json";
    const auto styles = root / "voice_styles";
    const bool hasStyles = files.fileExists(styles.string());
    // The voice styles' sizes: an outdated style purges.
    auto styleSizes = [&]() -> std::pair<bool, std::string> {
        // A style that is absent is skipped, so a partly downloaded folder is judged only by the
        // files it has.
        for (const auto& [name, expected] : Constants::Models::voiceSizes()) {
            const auto file = styles / (name + ".json");
            if (!files.fileExists(file.string())) continue;
            std::optional<std::int64_t> size;
            try {
                size = files.attributesOfItem(file.string()).size;
            } catch (const std::exception&) {
            }
            // Attributes that cannot be read leave the size empty, and that purges just as a wrong
            // size does.
            if (!size) return {true, "voice style " + name + ".json size unreadable"};
            if (*size != expected) {
                return {true, "voice style " + name + ".json size " + std::to_string(*size) + " != expected " +
                                  std::to_string(expected) + " (outdated non-v3; ~420KB vs ~292KB)"};
            }
        }
        return {false, ""};
    };
    if (!files.fileExists(manifest.string())) {
        // With neither tts.json nor the styles folder the root is kept, even if it does not exist.
        if (!hasStyles) return {false, ""};
        // Only an older release left synthesis models without a tts.json.
        // Voice styles alone are this release's download stopped (or still
        // running) before tts.json came: a fresh folder is not purged, and
        // only an outdated style among them is.
        for (const char* model : {"text_encoder.onnx", "duration_predictor.onnx", "vector_estimator.onnx", "vocoder.onnx"}) {
            if (files.fileExists((root / "onnx" / model).string())) {
                return {true, "onnx/tts.json missing but voice_styles present"};
            }
        }
        return styleSizes();
    }
    nlohmann::json object;
    try {
        const auto file = files.openForReading(manifest);
        std::string data;
        char buffer[65536];
        // A read shorter than the buffer is taken as the end of the file. Past 16 MiB the reading
        // stops, and what was read so far goes to the parser.
        for (;;) {
            const auto count = file->read(buffer, sizeof(buffer));
            data.append(buffer, count);
            if (count < sizeof(buffer) || data.size() > 16 * 1024 * 1024) break;
        }
        // A file that cannot be opened and text that is not JSON both throw into the catch below,
        // and both purge the folder.
        object = nlohmann::json::parse(data);
    } catch (const std::exception&) {
        return {true, "tts.json unreadable"};
    }
    if (!object.is_object()) return {true, "tts.json unreadable"};
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto version = text("tts_version");
    const auto split = text("split");
    // A key that is missing or not a string gives nullopt, which equals no string, so it counts as
    // a mismatch; "nil" appears only in the logged reason.
    if (version != std::string(Constants::Models::expectedSupertonicTtsVersion) ||
        split != std::string(Constants::Models::expectedSupertonicSplit)) {
        return {true, "tts_version=" + version.value_or("nil") + ", split=" + split.value_or("nil") + "; expected " +
                          std::string(Constants::Models::expectedSupertonicTtsVersion) + "/" +
                          std::string(Constants::Models::expectedSupertonicSplit)};
    }
    if (!hasStyles) return {false, ""};
    return styleSizes();
}

} // namespace

bool ModelValidation::isSelectedStackReadyOnDisk() {
    // Tested before any file is touched: the mark keeps the stack not ready whatever the folder
    // holds, until something clears it.
    if (integrityFailureCache_.count("models/supertonic") != 0) {
        return false;
    }
    const auto policy = store_.catalogue.currentRequirementPolicy();
    auto passes = [this](const std::string& path) {
        const auto url = store_.modelsDir / path;
        // Without a remembered verdict for the unchanged file, this reads and decodes the style on
        // the calling thread.
        if (startsWith(path, voiceStylePrefix)) {
            return validateVoiceFileSynchronously(url, store_.catalogue.manifestEntry(path));
        }
        if (endsWith(path, ".mlmodelc") || endsWith(path, ".disabled")) {
            return isEncoderFolderPresent(url);
        }
        // This never hashes: a file of the right size whose expected digest has not been verified
        // in this run counts as not ready.
        return isValidModelFile(url, path);
    };
    bool ready = true;
    for (const auto& path : policy.requiredOnDiskPaths()) {
        if (!passes(path)) {
            ready = false;
            break;
        }
    }
    // The encoder is accepted under its plain name or with ".disabled" added. For a file named
    // "base.bin" the two folders are "base-encoder.mlmodelc" and "base-encoder.mlmodelc.disabled".
    if (ready && policy.includeWhisperCoreML && policy.whisperModel) {
        const auto encoder = replacingAll(policy.whisperModel->filename, ".bin", "-encoder.mlmodelc");
        ready = passes(encoder) || passes(encoder + ".disabled");
    }
    if (!ready) {
        vlog(VLogLevel::debug, "ModelManager: Selected stack is not ready");
    }
    return ready;
}

Task<bool> ModelValidation::selectedStackReadyOnDiskOffMain() {
    auto alive = store_.retain();
    std::vector<std::filesystem::path> files;
    for (const auto& path : store_.catalogue.currentRequirementPolicy().requiredOnDiskPaths()) {
        // Encoder folders are checked by their contents and not by fingerprint, so there is
        // nothing to fetch ahead for them.
        if (endsWith(path, ".mlmodelc") || endsWith(path, ".disabled")) continue;
        files.push_back(store_.modelsDir / path);
    }
    auto probe = [fileSystem = &store_.fileSystem, files = std::move(files)]() -> Task<Fingerprints> {
        Fingerprints found;
        // A file that is not there is stored too, as an empty fingerprint; the later lookup then
        // finds that answer instead of going back to the disk.
        for (const auto& file : files) found.emplace(file, fingerprintOf(*fileSystem, file));
        co_return found;
    };
    const auto fingerprints = co_await spawn(ioExecutor(), probe).value();
    // No suspension from here on: the fingerprints stand for the disk only
    // for this one synchronous check.
    prefetchedFingerprints_ = &fingerprints;
    bool ready = false;
    try {
        // The policy is read anew here. A file it has come to require since the probe has no entry
        // in the map, and its fingerprint is taken directly.
        ready = isSelectedStackReadyOnDisk();
    } catch (...) {
        // The pointer leads to a local of this coroutine, so it must be cleared on the throwing
        // path too, or a later lookup would read a destroyed map.
        prefetchedFingerprints_ = nullptr;
        throw;
    }
    prefetchedFingerprints_ = nullptr;
    co_return ready;
}

Task<ModelState> ModelValidation::stateFromDiskOffMain() {
    // The missing state carries an empty list, since the check stops at the first failure and does
    // not collect paths.
    co_return (co_await selectedStackReadyOnDiskOffMain()) ? ModelState::ready() : ModelState::missing({});
}

Task<bool> ModelValidation::checkIsReady() { co_return co_await selectedStackReadyOnDiskOffMain(); }

bool ModelValidation::isReady() {
    if (ModelManagerPrivate::isMockingModels()) return true;
    // While the store is initializing the answer is no, without a look at the disk.
    if (store_.published.state.get().kind() == ModelState::Kind::initializing) return false;
    return isSelectedStackReadyOnDisk();
}

Task<void> ModelValidation::refreshDownloadedModels() {
    auto alive = store_.retain();
    vlog(VLogLevel::debug, "ModelManager: Refreshing downloaded models...");
    // Results gather in locals and are published together after the last suspension, so observers
    // do not see a half-finished pass.
    std::vector<VoiceInfo> voices;
    const auto candidates = store_.voices.allVoices();
    for (const auto& voice : candidates) {
        const std::string key = std::string(voiceStylePrefix) + voice.name + ".json";
        const auto url = store_.modelsDir / key;
        const auto entry = store_.catalogue.manifestEntry(key);
        if (co_await validateVoiceFile(url, entry)) {
            voices.push_back(voice);
        } else {
            // Also reached for a voice that was never downloaded; the removal then finds no file
            // and decides on no change.
            co_await discardInvalidVoiceFile(url, key);
        }
    }
    std::vector<WhisperModel> whisper;
    const auto models = store_.published.availableWhisperModels.get();
    for (const auto& model : models) {
        const auto modelURL = store_.modelsDir / model.filename;
        // A model that fails is left out of the list but, unlike a voice, its file is not removed
        // here. A pass that needed a digest leaves the record that the readiness check below
        // relies on.
        if (!(co_await validateModelFile(modelURL, model.filename))) {
            continue;
        }
        if (store_.coreMLAvailable() && store_.settings.enableCoreML()) {
            const auto folder = store_.modelsDir / replacingAll(model.filename, ".bin", "-encoder.mlmodelc");
            if (!isEncoderFolderPresent(folder) && !isEncoderFolderPresent(withDisabledExtension(folder))) {
                vlog(VLogLevel::debug, "{}", "ModelManager: Core ML asset missing for " + model.name + " at " +
                                      folder.string());
                continue;
            }
        }
        whisper.push_back(model);
    }
    vlog(VLogLevel::debug, "{}", "ModelManager: Refresh complete. Found " + std::to_string(voices.size()) + " voices and " +
                          std::to_string(whisper.size()) + " whisper models.");
    // Has to follow the loops: they verify the files whose records this check looks up.
    const bool ready = co_await selectedStackReadyOnDiskOffMain();
    store_.published.downloadedVoices = std::move(voices);
    store_.published.downloadedWhisperModels = std::move(whisper);
    if (ready) {
        store_.published.state = ModelState::ready();
    } else if (store_.published.state.get().kind() == ModelState::Kind::ready) {
        store_.published.state = ModelState::missing({});
    }
}

Task<bool> ModelValidation::isWhisperBinaryReady(WhisperModel model) {
    const auto modelURL = store_.modelsDir / model.filename;
    co_return co_await validateModelFile(modelURL, model.filename);
}

bool ModelValidation::isWhisperCoreMLReady(const WhisperModel& model) const {
    const auto folder = store_.modelsDir / replacingAll(model.filename, ".bin", "-encoder.mlmodelc");
    return isEncoderFolderPresent(folder) || isEncoderFolderPresent(withDisabledExtension(folder));
}

Task<void> ModelValidation::purgeOutdatedSupertonicAssetsIfNeeded() {
    auto alive = store_.retain();
    const auto root = store_.modelsDir / "models/supertonic";
    std::exception_ptr failure;
    try {
        // An empty decision leaves the folder alone.
        FileSystemActor::Decision decide = [root](FileManagerProviding& files) -> std::optional<IsolatedFileMutation> {
            const auto [purge, reason] = supertonicPurgeDecision(root, files);
            if (!purge) return std::nullopt;
            vlog(VLogLevel::warning, "{}", "ModelManager: Purging outdated non-v3 Supertonic at " + root.string() + " (" +
                                    reason + ")");
            return IsolatedFileMutation::remove();
        };
        co_await store_.fileSystem.mutate(root, decide);
    } catch (const CancellationError&) {
        // A cancelled purge says nothing about the folder, so it passes through without setting
        // the mark.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Reached after a removal and also when nothing needed purging; either way an earlier mark
        // no longer holds the stack back.
        integrityFailureCache_.erase("models/supertonic");
        co_return;
    }
    vlog(VLogLevel::error, "{}", "ModelManager: Failed to purge outdated Supertonic at " + root.string() + ": " +
                          errorDescription(failure));
    // Marked before the throw, so readiness stays false even if the caller swallows the error.
    integrityFailureCache_.insert("models/supertonic");
    throw ModelError::integrityFailure("models/supertonic");
}

} // namespace voxlet::detail
