#include "Voxlet/Logic/Models/ModelManagerClient.hpp"

#include "Voxlet/Logic/Composable/FinishedStream.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

namespace voxlet::app {

namespace {

concurrency::Task<void> done() {
    co_return;
}
template <class T>
concurrency::Task<T> answer(T value) {
    co_return value;
}

} // namespace

ModelManagerClient ModelManagerClient::unimplemented() {
    ModelManagerClient c;
    c.loadVoices = app::unimplemented<decltype(loadVoices)>("ModelManagerClient.loadVoices");
    c.refreshDownloadedModels =
        app::unimplemented<decltype(refreshDownloadedModels)>("ModelManagerClient.refreshDownloadedModels");
    c.downloadVoice = app::unimplementedThrowing<decltype(downloadVoice)>("ModelManagerClient.downloadVoice");
    c.ensureWhisperModel =
        app::unimplementedThrowing<decltype(ensureWhisperModel)>("ModelManagerClient.ensureWhisperModel");
    c.ensureParakeetModels =
        app::unimplementedThrowing<decltype(ensureParakeetModels)>("ModelManagerClient.ensureParakeetModels");
    c.ensureRequiredModelsReady = app::unimplementedThrowing<decltype(ensureRequiredModelsReady)>(
        "ModelManagerClient.ensureRequiredModelsReady");
    c.cancelDownloads = app::unimplemented<decltype(cancelDownloads)>("ModelManagerClient.cancelDownloads");
    c.setCoreMLPathEnabled =
        app::unimplemented<decltype(setCoreMLPathEnabled)>("ModelManagerClient.setCoreMLPathEnabled");
    c.statusStream = app::unimplemented<decltype(statusStream)>("ModelManagerClient.statusStream",
                                                                [] { return finishedStream<ModelState>(); });
    c.downloadProgressStream = app::unimplemented<decltype(downloadProgressStream)>(
        "ModelManagerClient.downloadProgressStream", [] { return finishedStream<DownloadProgressUpdate>(); });
    c.voices = app::unimplemented<decltype(voices)>("ModelManagerClient.voices",
                                                    [] { return finishedStream<std::vector<VoiceInfo>>(); });
    c.filterVoices = app::unimplemented<decltype(filterVoices)>("ModelManagerClient.filterVoices");
    c.ensureModelParams = app::unimplemented<decltype(ensureModelParams)>("ModelManagerClient.ensureModelParams");
    c.getAvailableLanguages =
        app::unimplemented<decltype(getAvailableLanguages)>("ModelManagerClient.getAvailableLanguages");
    c.isParakeetDownloaded =
        app::unimplemented<decltype(isParakeetDownloaded)>("ModelManagerClient.isParakeetDownloaded", false);
    c.whisperModelArtifacts =
        app::unimplemented<decltype(whisperModelArtifacts)>("ModelManagerClient.whisperModelArtifacts");
    c.awaitInitialization =
        app::unimplemented<decltype(awaitInitialization)>("ModelManagerClient.awaitInitialization");
    c.isReady = app::unimplemented<decltype(isReady)>("ModelManagerClient.isReady", false);
    return c;
}

ModelManagerClient ModelManagerClient::testValue() {
    ModelManagerClient c;
    c.loadVoices = [] { return answer(std::vector<VoiceInfo>{}); };
    c.refreshDownloadedModels = [] { return done(); };
    c.downloadVoice = [](VoiceInfo) { return done(); };
    c.ensureWhisperModel = [](WhisperModel) { return done(); };
    c.ensureParakeetModels = [] { return done(); };
    c.ensureRequiredModelsReady = [] { return done(); };
    c.cancelDownloads = [] { return done(); };
    c.setCoreMLPathEnabled = [](bool, std::string) { return done(); };
    c.statusStream = [] { return finishedStream<ModelState>(); };
    c.downloadProgressStream = [] { return finishedStream<DownloadProgressUpdate>(); };
    c.voices = [] { return finishedStream<std::vector<VoiceInfo>>(); };
    c.filterVoices = [](std::string, std::optional<std::string>) { return done(); };
    c.ensureModelParams = [](VoiceInfo) { return done(); };
    c.getAvailableLanguages = [](std::string) { return answer(std::vector<TranscriptionLanguage>{}); };
    c.isParakeetDownloaded = [] { return answer(false); };
    c.whisperModelArtifacts = [](WhisperModel) { return answer(WhisperModelArtifacts{}); };
    c.awaitInitialization = [] { return done(); };
    c.isReady = [] { return answer(false); };
    return c;
}

} // namespace voxlet::app
