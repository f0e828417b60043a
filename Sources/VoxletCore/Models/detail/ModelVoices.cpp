#include "VoxletCore/Models/detail/ModelVoices.hpp"

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/VoiceIdentifier.hpp"
#include "VoxletCore/Models/VoiceStyle.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace voxlet::detail {

using namespace concurrency;


namespace {

// No index or style file comes near this; a larger one is not read.
constexpr std::size_t maximumVoiceFileBytes = 16 * 1024 * 1024;

void sortByID(std::vector<VoiceInfo>& voices) {
    std::stable_sort(voices.begin(), voices.end(),
                     [](const VoiceInfo& a, const VoiceInfo& b) { return a.name < b.name; });
}

std::optional<std::string> readSmallFile(FileManagerProviding& files, const std::filesystem::path& path) {
    try {
        const auto size = files.attributesOfItem(path.string()).size;
        if (size && *size > static_cast<std::int64_t>(maximumVoiceFileBytes)) return std::nullopt;
        const auto file = files.openForReading(path);
        std::string data;
        char buffer[65536];
        for (;;) {
            const auto count = file->read(buffer, sizeof(buffer));
            data.append(buffer, count);
            if (data.size() > maximumVoiceFileBytes) return std::nullopt;
            if (count < sizeof(buffer)) break;
        }
        return data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

Task<void> ModelVoices::fetchVoiceIndex() {
    auto alive = store_.retain();
    vlog(VLogLevel::debug, "ModelManager: fetchVoiceIndex starting...");
    const auto url = voiceIndexURL_ ? *voiceIndexURL_ : MainBundle::resourceDirectory() / "Voices.json";
    // Looked for and read on the I/O executor: no file call on the main actor.
    struct IndexFile {
        bool exists = false;
        std::optional<std::string> data;
    };
    auto readIndex = [files = &store_.fileManager(), url]() -> Task<IndexFile> {
        IndexFile found;
        found.exists = files->fileExists(url.string());
        if (found.exists) found.data = readSmallFile(*files, url);
        co_return found;
    };
    const auto indexFile = co_await spawn(ioExecutor(), readIndex).value();
    if (indexFile.exists) {
        vlog(VLogLevel::debug, "ModelManager: Voice index found in bundle.");
        std::vector<VoiceInfo> voices;
        bool decoded = false;
        if (const auto& data = indexFile.data) {
            try {
                const auto index = nlohmann::json::parse(*data);
                if (index.is_array()) {
                    decoded = true;
                    for (const auto& entry : index) {
                        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
                            decoded = false;
                            break;
                        }
                        const auto id = entry["name"].get<std::string>();
                        if (!VoiceIdentifier::isValid(id)) {
                            vlog(VLogLevel::warning, "ModelManager: Skipping voice with an unusable id in the index.");
                            continue;
                        }
                        voices.emplace_back(id);
                    }
                }
            } catch (const std::exception&) {
                decoded = false;
            }
        }
        if (!decoded) {
            vlog(VLogLevel::error, "ModelManager: Failed to decode voice index.");
            co_return;
        }
        sortByID(voices);
        allVoices_ = voices;
        store_.published.availableVoices = std::move(voices);
        filterVoices("", std::nullopt);
        vlog(VLogLevel::debug, "{}", "ModelManager: Voice index loaded successfully (" + std::to_string(allVoices_.size()) +
                              " voices).");
        co_return;
    }
    vlog(VLogLevel::warning, "ModelManager: Voice index not found in bundle. Using built-in defaults.");
    std::vector<VoiceInfo> builtIn;
    for (const char* id : {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}) builtIn.emplace_back(id);
    allVoices_ = builtIn;
    store_.published.availableVoices = std::move(builtIn);
    filterVoices("", std::nullopt);
}

Task<void> ModelVoices::loadVoices() {
    auto alive = store_.retain();
    vlog(VLogLevel::debug, "ModelManager: loadVoices starting...");
    const auto folder = store_.modelsDir / "models/supertonic/voice_styles";
    auto list = [files = &store_.fileManager(), folder]() -> Task<std::optional<std::vector<std::filesystem::path>>> {
        try {
            co_return files->contentsOfDirectory(folder);
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    };
    const auto listed = co_await spawn(ioExecutor(), list).value();
    if (!listed) {
        vlog(VLogLevel::debug, "ModelManager: No voice styles directory found.");
        co_return;
    }
    const std::vector<std::filesystem::path>& entries = *listed;
    vlog(VLogLevel::debug, "{}", "ModelManager: Scanning " + std::to_string(entries.size()) +
                          " potential voice style files...");
    std::vector<std::string> found;
    for (const auto& entry : entries) {
        if (entry.extension() != ".json") continue;
        std::optional<std::string> data;
        try {
            const auto bytes = co_await store_.fileSystem.readFile(entry);
            if (bytes.size() <= maximumVoiceFileBytes) data = std::string(bytes.begin(), bytes.end());
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        if (!data) continue;
        // Decoded on the background executor: a style file is large JSON.
        auto decode = [data = std::move(*data), stem = entry.stem().string()]() -> Task<std::optional<std::string>> {
            try {
                VoiceStyle::parse(data, stem);
                co_return stem;
            } catch (const std::exception&) {
            }
            try {
                const auto object = nlohmann::json::parse(data);
                if (object.is_object() && object.contains("name") && object["name"].is_string()) {
                    co_return object["name"].get<std::string>();
                }
            } catch (const std::exception&) {
            }
            co_return std::nullopt;
        };
        auto decoding = spawn(backgroundExecutor(), decode);
        const std::optional<std::string> id = co_await decoding.value();
        if (!id) continue;
        if (!VoiceIdentifier::isValid(*id)) {
            vlog(VLogLevel::warning, "{}", "ModelManager: Skipping voice style " + entry.filename().string() +
                                    " whose id is not usable.");
            continue;
        }
        found.push_back(*id);
    }
    auto voices = store_.published.availableVoices.get();
    for (const auto& id : found) {
        const bool listed =
            std::any_of(voices.begin(), voices.end(), [&](const VoiceInfo& voice) { return voice.name == id; });
        if (!listed) voices.emplace_back(id);
    }
    sortByID(voices);
    store_.published.availableVoices = std::move(voices);
    vlog(VLogLevel::debug, "{}", "ModelManager: loadVoices complete. Available voices: " +
                          std::to_string(store_.published.availableVoices.get().size()));
}

void ModelVoices::filterVoices(const std::string& query, const std::optional<std::string>& /*language*/) {
    if (query.empty()) {
        store_.published.filteredVoices = allVoices_;
        return;
    }
    std::vector<VoiceInfo> matches;
    for (const auto& voice : allVoices_) {
        if (voice.matchesSearch(query)) matches.push_back(voice);
    }
    store_.published.filteredVoices = std::move(matches);
}

Task<void> ModelVoices::ensureModelParams(VoiceInfo voice) {
    if (!VoiceIdentifier::isValid(voice.name)) {
        vlog(VLogLevel::warning, "ModelManager: Refusing a voice whose id is not usable.");
        co_return;
    }
    auto alive = store_.retain();
    const std::string key = std::string(voiceStylePrefix) + voice.name + ".json";
    const auto url = store_.modelsDir / key;
    co_await store_.catalogue.tryFetchManifestIfNeeded();
    const auto entry = store_.catalogue.manifestEntry(key);
    if (co_await store_.validation.validateVoiceFile(url, entry)) co_return;
    co_await store_.validation.discardInvalidVoiceFile(url, key);
    std::shared_ptr<Progress> noProgress;
    co_await downloadVoice(voice, std::move(noProgress), 0);
}

Task<void> ModelVoices::downloadVoice(VoiceInfo voice, std::shared_ptr<Progress> parentProgress, std::int64_t units) {
    if (!VoiceIdentifier::isValid(voice.name)) {
        vlog(VLogLevel::warning, "ModelManager: Refusing a voice whose id is not usable.");
        co_return;
    }
    std::function<Task<void>()> operation = [weak = store_.owner(), this, voice, parentProgress,
                                             units]() -> Task<void> {
        if (auto alive = weak.lock()) co_await downloadVoiceReserved(voice, parentProgress, units);
    };
    co_await store_.downloads.runDirectDownload(std::move(operation));
}

Task<void> ModelVoices::downloadVoiceReserved(VoiceInfo voice, std::shared_ptr<Progress> parentProgress,
                                              std::int64_t units) {
    auto alive = store_.retain();
    const std::string& id = voice.name;
    const std::string key = std::string(voiceStylePrefix) + id + ".json";
    const auto url = store_.modelsDir / key;
    co_await store_.catalogue.tryFetchManifestIfNeeded();
    const auto checkEntry = store_.catalogue.manifestEntry(key);
    if (co_await store_.validation.validateVoiceFile(url, checkEntry)) {
        if (parentProgress) parentProgress->addCompletedUnitCount(units);
        co_await store_.validation.refreshDownloadedModels();
        co_await store_.downloads.finishDirectDownload();
        co_return;
    }
    co_await store_.validation.discardInvalidVoiceFile(url, key);

    store_.published.downloadingModelID = id;
    store_.published.downloadProgress = 0.0;
    store_.published.completedBytesText = std::string();
    store_.published.lastError = std::nullopt;
    store_.published.currentError = std::nullopt;
    std::exception_ptr failure;
    try {
        if (store_.catalogue.manifestItems().empty()) {
            co_await store_.catalogue.replaceManifestFromNetwork();
        }
        const auto entry = store_.catalogue.manifestEntry(key);
        const auto& sizes = Constants::Models::voiceSizes();
        const auto listed = sizes.find(id);
        const std::int64_t catalogueSize = listed != sizes.end() ? listed->second : 0;
        const std::int64_t fileSize = entry ? ModelCatalogue::checkedSize(*entry) : catalogueSize;
        const std::int64_t total = units > 0 ? units : fileSize;
        auto progress = parentProgress;
        if (!progress) {
            store_.downloads.installRootProgress(Progress::make(total));
            progress = store_.downloads.rootProgress();
        }
        store_.published.currentDownloadName = "Installing " + ModelCatalogue::friendlyName(key) + "...";
        ManifestItem fetch;
        if (entry) {
            fetch = *entry;
        } else {
            fetch.path = key;
            fetch.size.wrappedValue = catalogueSize;
        }
        fetch.path = key; // the catalogue's own path, whatever the manifest's letter case
        store_.downloads.ensureDiskSpace({fetch}, fileSize);
        co_await store_.downloads.downloadFile(fetch, progress);
        if (co_await store_.validation.validateVoiceFile(url, entry)) {
            co_await store_.validation.refreshDownloadedModels();
            co_await store_.downloads.finishDirectDownload();
            co_return;
        }
        co_await store_.validation.discardInvalidVoiceFile(url, key);
        throw ModelError::invalidVoiceStyle(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (co_await store_.downloads.reportDirectDownloadFailure(failure, ModelDownloads::ForeignErrorWrap::unknown)) {
        vlog(VLogLevel::error, "{}", "ModelManager: Download failed for " + id + ": " +
                              store_.published.currentError.get()->errorDescription());
    }
}

} // namespace voxlet::detail
