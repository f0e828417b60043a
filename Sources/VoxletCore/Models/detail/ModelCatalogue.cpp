#include "VoxletCore/Models/detail/ModelCatalogue.hpp"

#include "Concurrency/Cancellation.hpp"
#include "Concurrency/CancellationError.hpp"
#include "VoxletCore/Extensions/ErrorDescription.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Models/detail/ManifestFault.hpp"
#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"
#include "VoxletCore/Models/detail/ModelPathText.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

namespace voxlet::detail {

using namespace concurrency;

std::optional<ManifestItem> ModelCatalogue::manifestEntry(const std::string& key) const {
    for (const auto& item : manifestItems_) {
        if (item.path.size() == key.size() &&
            std::equal(item.path.begin(), item.path.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return item;
        }
    }
    return std::nullopt;
}

Task<void> ModelCatalogue::fetchManifestIfNeeded() {
    if (!manifestItems_.empty()) co_return;
    co_await replaceManifestFromNetwork();
}

Task<void> ModelCatalogue::refreshManifest() { co_await replaceManifestFromNetwork(); }

Task<void> ModelCatalogue::replaceManifestFromNetwork() {
    auto alive = store_.retain();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        checkCancellation();
        std::exception_ptr failure;
        try {
            const auto fetcher = store_.currentDownloader();
            auto items = co_await fetcher->fetchManifest();
            checkCancellation();
            if (items.empty()) {
                throw ModelError::networkError("Fetched manifest is empty");
            }
            manifestItems_ = std::move(items);
            vlog(VLogLevel::info, "{}", "ModelManager: Successfully fetched manifest with " +
                                 std::to_string(manifestItems_.size()) + " items");
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        checkCancellation();
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        vlog(VLogLevel::error, "{}", "ModelManager: Failed to fetch manifest (attempt " + std::to_string(attempt) +
                              "): " + errorDescription(failure));
        if (attempt == 3) {
            std::rethrow_exception(failure);
        }
        const std::chrono::seconds pause(attempt);
        co_await store_.clock->sleep(pause);
    }
}

Task<std::exception_ptr> ModelCatalogue::tryFetchManifestIfNeeded() {
    auto alive = store_.retain();
    try {
        co_await fetchManifestIfNeeded();
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

void ModelCatalogue::dropManifestIfItCaused(const std::exception_ptr& failure) {
    if (!isManifestFault(failure)) return;
    store_.currentDownloader()->discardCatalogue();
    if (manifestItems_.empty()) return;
    manifestItems_.clear();
    vlog(VLogLevel::info, "{}", "ModelManager: Dropped the manifest after a failure it caused; the next attempt fetches it");
}

ModelError ModelCatalogue::missingEntriesError(const std::vector<std::string>& paths) const {
    if (auto explained = store_.currentDownloader()->missingEntriesError(paths)) return *explained;
    std::string joined;
    for (const auto& path : paths) {
        if (!joined.empty()) joined += ", ";
        joined += path;
    }
    return ModelError::unknown("Missing: " + joined);
}

ModelRequirementPolicy ModelCatalogue::currentRequirementPolicy() const {
    std::vector<std::string> voiceNames;
    for (const auto& voice : store_.published.availableVoices.get()) voiceNames.push_back(voice.name);
    return ModelRequirementPolicy::make(store_.settings.selectedTranscriptionEngine().rawValue(),
                                        store_.settings.selectedWhisperModel(),
                                        store_.published.availableWhisperModels.get(), std::move(voiceNames),
                                        store_.coreMLAvailable() && store_.settings.enableCoreML());
}

std::int64_t ModelCatalogue::checkedSize(const ManifestItem& item) {
    const std::int64_t size = item.size.wrappedValue;
    if (!ManifestItem::isPlausibleSize(size)) {
        throw ModelError::unknown("Invalid size in the manifest for " + item.path + ": " + std::to_string(size) +
                                  " bytes");
    }
    return size;
}

std::string ModelCatalogue::friendlyName(const std::string& key) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
    for (const auto& [needle, name] : rules) {
        if (lower.find(needle) != std::string::npos) return name;
    }
    const auto last = key.substr(key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
    if (startsWith(lower, voiceStylePrefix)) {
        return "Voice style " + replacingAll(last, ".json", "");
    }
    if (lower.find("ggml-") != std::string::npos) return "Transcription Engine";
    return last;
}

} // namespace voxlet::detail
