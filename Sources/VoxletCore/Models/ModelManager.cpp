/*
 * Forwards the manager's public calls to a private object held in d_, which owns the published
 * values, settings and parts for validation, downloads, voices and Core ML. Getters and publishers
 * read the same published members, so a value read directly and one received by subscription have
 * one source. Work that takes time comes back as the Task made by the part concerned. An instance
 * is meant to come from make, which builds the object and then starts it.
 */
#include "VoxletCore/Models/ModelManager.hpp"

#include "VoxletCore/Models/detail/ModelManagerPrivate.hpp"

#include <utility>

namespace voxlet {

using concurrency::Task;

std::shared_ptr<ModelManager> ModelManager::make(Options options) {
    // Read before options is moved into the constructor, after which its contents can no longer be
    // relied on.
    const bool enableNetworkMonitoring = options.enableNetworkMonitoring;
    std::shared_ptr<ModelManager> manager(new ModelManager(std::move(options)));
    // Starting is a second step because it needs the shared pointer to the manager, and that does
    // not exist until the constructor has returned. An object built without this call has not been
    // started.
    manager->d_->start(manager, enableNetworkMonitoring);
    return manager;
}

ModelManager::ModelManager(Options options) : d_(std::make_unique<ModelManagerPrivate>(std::move(options))) {}

// Defined here and not in the header because destroying the unique_ptr needs the complete
// ModelManagerPrivate type, which the header included above provides.
ModelManager::~ModelManager() = default;

// Observable values -----------------------------------------------------

concurrency::WillChangePublisher& ModelManager::objectWillChange() { return d_->published.objectWillChange; }
// Like most getters here, returns a reference into the manager's own data. Copy the value if it
// must outlast the manager or stay the same through a later change.
const ModelState& ModelManager::state() const { return d_->published.state.get(); }
bool ModelManager::isDownloading() const { return d_->published.isDownloading.get(); }
const std::optional<std::string>& ModelManager::downloadingModelID() const {
    return d_->published.downloadingModelID.get();
}
double ModelManager::downloadProgress() const { return d_->published.downloadProgress.get(); }
const std::string& ModelManager::currentDownloadName() const { return d_->published.currentDownloadName.get(); }
const std::string& ModelManager::downloadSpeed() const { return d_->published.downloadSpeed.get(); }
const std::string& ModelManager::completedBytesText() const { return d_->published.completedBytesText.get(); }
const std::vector<VoiceInfo>& ModelManager::availableVoices() const { return d_->published.availableVoices.get(); }
const std::vector<VoiceInfo>& ModelManager::filteredVoices() const { return d_->published.filteredVoices.get(); }
const std::vector<WhisperModel>& ModelManager::availableWhisperModels() const {
    return d_->published.availableWhisperModels.get();
}
const std::vector<VoiceInfo>& ModelManager::downloadedVoices() const { return d_->published.downloadedVoices.get(); }
const std::vector<WhisperModel>& ModelManager::downloadedWhisperModels() const {
    return d_->published.downloadedWhisperModels.get();
}
const std::optional<std::string>& ModelManager::lastError() const { return d_->published.lastError.get(); }

std::string ModelManager::sourceInForce() { return d_->sourceInForce(); }
// The downloader is asked for on each call instead of being kept, so the warnings belong to the
// one current at that moment.
std::vector<std::string> ModelManager::sourceWarnings() { return d_->currentDownloader()->warnings(); }
const std::optional<ModelError>& ModelManager::currentError() const { return d_->published.currentError.get(); }
const std::filesystem::path& ModelManager::modelsDir() const { return d_->modelsDir; }
bool ModelManager::isReady() { return d_->validation.isReady(); }

// Wraps the same member that state() reads. The wrapper is built on each call, and the publishers
// below follow the same pattern.
ReadOnlyPublished<ModelState> ModelManager::statePublisher() {
    return ReadOnlyPublished<ModelState>(d_->published.state);
}
ReadOnlyPublished<double> ModelManager::downloadProgressPublisher() {
    return ReadOnlyPublished<double>(d_->published.downloadProgress);
}
ReadOnlyPublished<std::string> ModelManager::downloadSpeedPublisher() {
    return ReadOnlyPublished<std::string>(d_->published.downloadSpeed);
}
ReadOnlyPublished<std::string> ModelManager::completedBytesTextPublisher() {
    return ReadOnlyPublished<std::string>(d_->published.completedBytesText);
}
ReadOnlyPublished<std::string> ModelManager::currentDownloadNamePublisher() {
    return ReadOnlyPublished<std::string>(d_->published.currentDownloadName);
}
ReadOnlyPublished<std::vector<VoiceInfo>> ModelManager::filteredVoicesPublisher() {
    return ReadOnlyPublished<std::vector<VoiceInfo>>(d_->published.filteredVoices);
}

const std::shared_ptr<Config>& ModelManager::config() const noexcept { return d_->settings.config(); }
// The reference leads to the holder's own pointer, which setWhisperPrewarmer may replace; copy the
// shared_ptr to keep the object it names now.
const std::shared_ptr<WhisperPrewarmer>& ModelManager::whisperPrewarmer() const noexcept {
    return d_->whisperPrewarmer();
}
void ModelManager::setWhisperPrewarmer(std::shared_ptr<WhisperPrewarmer> prewarmer) {
    d_->setWhisperPrewarmer(std::move(prewarmer));
}

// Start-up and stop -------------------------------------------------------

Task<void> ModelManager::awaitInitialization() { return d_->awaitInitialization(); }
void ModelManager::shutdown() { d_->shutdown(); }
void ModelManager::cancelDownloads() { d_->cancelDownloads(); }

// The required models and what is on disk -----------------------------------

Task<void> ModelManager::ensureRequiredModelsReady(bool isFirstRun, std::optional<VTraceContext> context) {
    return d_->downloads.ensureRequiredModelsReady(isFirstRun, std::move(context));
}
Task<void> ModelManager::refreshDownloadedModels() { return d_->validation.refreshDownloadedModels(); }
// Not a coroutine itself: it passes on the Task it gets from the validation part. The model is
// taken by value and moved along, so the work does not depend on the caller's copy.
Task<bool> ModelManager::isWhisperBinaryReady(WhisperModel model) {
    return d_->validation.isWhisperBinaryReady(std::move(model));
}
// Answers at once on the calling thread, so the folder lookups happen there, unlike the
// Task-returning check of the binary above.
bool ModelManager::isWhisperCoreMLReady(const WhisperModel& model) const {
    return d_->validation.isWhisperCoreMLReady(model);
}
Task<void> ModelManager::setCoreMLPathEnabled(bool enabled, std::string modelID) {
    return d_->coreML.setCoreMLPathEnabled(enabled, std::move(modelID));
}

// On-demand downloads -------------------------------------------------------

Task<void> ModelManager::ensureWhisperModel(WhisperModel model, std::shared_ptr<Progress> parentProgress,
                                            std::int64_t units) {
    return d_->downloads.ensureWhisperModel(std::move(model), std::move(parentProgress), units);
}
Task<void> ModelManager::ensureParakeetModels() { return d_->downloads.ensureParakeetModels(); }

// Voices ------------------------------------------------------------------

Task<void> ModelManager::fetchVoiceIndex() { return d_->voices.fetchVoiceIndex(); }
Task<void> ModelManager::loadVoices() { return d_->voices.loadVoices(); }
void ModelManager::filterVoices(const std::string& query, const std::optional<std::string>& language) {
    d_->voices.filterVoices(query, language);
}
Task<void> ModelManager::ensureModelParams(VoiceInfo voice) { return d_->voices.ensureModelParams(std::move(voice)); }
// Ownership of the progress object is shared, and this call's share is moved on to the voices
// part; units is passed through unchanged.
Task<void> ModelManager::downloadVoice(VoiceInfo voice, std::shared_ptr<Progress> parentProgress, std::int64_t units) {
    return d_->voices.downloadVoice(std::move(voice), std::move(parentProgress), units);
}

} // namespace voxlet
