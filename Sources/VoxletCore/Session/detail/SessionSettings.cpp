/*
 * Copies the settings of the moment into plain parameter structs, and turns transcription
 * parameters into the request an engine is given. Once filled, a struct no longer looks at the
 * configuration, while the single-value methods at the end ask it again at each call.
 */
#include "VoxletCore/Session/detail/SessionSettings.hpp"

#include "VoxletCore/Foundation/Config.hpp"

namespace voxlet {

// The parameters are left unchanged, so one set can make several requests. The sound feedback
// choice and the Whisper settings are not part of the request and stay behind in the parameters.
TranscriptionRequest TranscriptionParameters::request(std::filesystem::path recording, double audioDuration) const {
    TranscriptionRequest request;
    request.recordingURL = std::move(recording);
    request.languageCode = languageCode;
    request.modelsDir = modelsDir;
    request.audioDuration = audioDuration;
    request.selectedTranscriptionEngine = std::string(engine.rawValue());
    request.enableDebugLogging = enableDebugLogging;
    return request;
}

// The pointer must not be null, since the methods dereference it unchecked. Sharing ownership
// keeps the configuration alive for as long as this object, which the reference from config()
// depends on.
SessionSettings::SessionSettings(std::shared_ptr<Config> config) : config_(std::move(config)) {}

RecordingParameters SessionSettings::recording() const {
    RecordingParameters parameters;
    parameters.enableSoundFeedback = config_->enableSoundFeedback.get();
    return parameters;
}

TranscriptionParameters SessionSettings::transcription(
    std::optional<std::filesystem::path> whisperBinaryPathOverride) const {
    TranscriptionParameters parameters;
    parameters.languageCode = config_->selectedTranscriptionLanguage.get();
    parameters.modelsDir = config_->modelsDir();
    // The setting was read once, when it was loaded: an unexpected stored
    // text never builds an engine that cannot run.
    parameters.engine = config_->selectedTranscriptionEngine.get();
    parameters.enableDebugLogging = config_->enableDebugLogging.get();
    parameters.enableSoundFeedback = config_->enableSoundFeedback.get();
    // The values go in by position: model, program path, Core ML switch. A missing path override
    // is passed on as an empty optional, not replaced here.
    parameters.whisper = WhisperTranscriptionSettings{config_->selectedWhisperModel.get(),
                                                      std::move(whisperBinaryPathOverride), config_->enableCoreML.get()};
    return parameters;
}

SpeakParameters SessionSettings::speaking() const {
    SpeakParameters parameters;
    parameters.voiceID = config_->selectedVoiceID.get();
    parameters.language = config_->selectedTTSLanguage.get();
    parameters.playSpeed = config_->playSpeed.get();
    // Only these three switches come from the settings; whatever else the options hold keeps its
    // default.
    parameters.normalization.enableSmartPunctuation = config_->enableSmartPunctuation.get();
    parameters.normalization.enableMojibakeFix = config_->enableMojibakeFix.get();
    parameters.normalization.ignoreMarkdownLinkDestinations = config_->ignoreMarkdownLinkDestinations.get();
    parameters.diffusionSteps = config_->diffusionSteps.get();
    parameters.isInterruptionEnabled = config_->isInterruptionEnabled.get();
    parameters.enableDebugLogging = config_->enableDebugLogging.get();
    return parameters;
}

std::filesystem::path SessionSettings::temporaryFolder() const { return config_->temporaryDirectory(); }

std::filesystem::path SessionSettings::modelsFolder() const { return config_->modelsDir(); }

// A reading keeps the value that speaking() copied at its start, so the two can differ when the
// setting changes while it runs.
bool SessionSettings::isInterruptionEnabled() const { return config_->isInterruptionEnabled.get(); }

// The same setting that transcription() copies, but read now, so a change shows here even while a
// running transcription keeps its earlier model.
std::string SessionSettings::whisperModel() const { return config_->selectedWhisperModel.get(); }

} // namespace voxlet
