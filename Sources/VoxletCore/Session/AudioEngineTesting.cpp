#include "VoxletCore/Session/AudioEngineTesting.hpp"

#include "VoxletCore/Session/detail/AudioEnginePrivate.hpp"

namespace voxlet {

AudioEngineTesting::AudioEngineTesting(AudioEngine& engine) noexcept : d_(*engine.d_) {}

// ---- The parts

AudioEngineRecorder& AudioEngineTesting::recorder() const noexcept { return *d_.recorder; }
AudioEngineTranscriber& AudioEngineTesting::transcriber() const noexcept { return *d_.transcriber; }
AudioEngineReader& AudioEngineTesting::reader() const noexcept { return *d_.reader; }

// ---- State

void AudioEngineTesting::setState(AudioEngineState state) const { d_.setState(std::move(state)); }
bool AudioEngineTesting::isPlaybackPaused() const noexcept { return d_.shared->isPlaybackPaused(); }
void AudioEngineTesting::setPlaybackPaused(bool paused) const { d_.shared->setPlaybackPaused(paused); }
std::int64_t AudioEngineTesting::restartCount() const noexcept { return d_.restartCount; }
bool AudioEngineTesting::isTransitioningHardware() const noexcept {
    return d_.shared->graph.isTransitioningHardware();
}
bool AudioEngineTesting::isPlayerNodeAttached() const noexcept { return d_.shared->graph.isPlayerNodeAttached(); }
bool AudioEngineTesting::isPlaybackTimePitchAttached() const noexcept {
    return d_.shared->graph.isPlaybackTimePitchAttached();
}
bool AudioEngineTesting::isPlayerWiredThroughTimePitch() const noexcept {
    return d_.shared->graph.isPlayerWiredThroughTimePitch();
}
bool AudioEngineTesting::isVPIOEnabled() const noexcept { return d_.shared->graph.isVPIOEnabled(); }
VoiceProcessingMode AudioEngineTesting::voiceProcessingMode() const noexcept {
    return d_.shared->graph.voiceProcessingMode();
}
bool AudioEngineTesting::isRecordingTapInstalled() const noexcept { return d_.shared->graph.isRecordingTapInstalled(); }
const std::optional<AudioFormat>& AudioEngineTesting::currentPlaybackFormat() const noexcept {
    return d_.shared->graph.currentPlaybackFormat();
}
std::uint64_t AudioEngineTesting::transcriptionGeneration() const noexcept {
    return d_.transcriber->transcriptionGeneration();
}
std::uint64_t AudioEngineTesting::recordingGeneration() const noexcept { return d_.recorder->recordingGeneration(); }
std::uint64_t AudioEngineTesting::speakGeneration() const noexcept { return d_.reader->speakGeneration(); }
std::uint64_t AudioEngineTesting::prefetchGeneration() const noexcept { return d_.reader->prefetchGeneration(); }
const std::shared_ptr<AudioEngineFeedbackCompletion>& AudioEngineTesting::recordingFeedbackCompletion() const noexcept {
    return d_.shared->recordingFeedbackCompletion;
}

// ---- Seams

void AudioEngineTesting::setPermissionRequester(AudioEngine::PermissionRequester requester) const {
    d_.permissionRequester = std::move(requester);
}
FileManagerProviding& AudioEngineTesting::fileManager() const noexcept { return *d_.shared->fileManager; }
void AudioEngineTesting::setFileManager(FileManagerProviding& files) const { d_.shared->fileManager = &files; }
void AudioEngineTesting::setFallbackSoundPlayer(AudioEngine::SoundPlayer player) const {
    d_.shared->fallbackSoundPlayer = std::move(player);
}
void AudioEngineTesting::setRecordingBufferAllocator(AudioPCMBuffer::Allocator allocator) const {
    d_.recorder->setRecordingBufferAllocator(std::move(allocator));
}
const std::shared_ptr<TTSEngining>& AudioEngineTesting::tts() const noexcept { return d_.reader->tts(); }
void AudioEngineTesting::setTTS(std::shared_ptr<TTSEngining> tts) const { d_.reader->setTTS(std::move(tts)); }
const AudioEngine::TranscribeAction& AudioEngineTesting::transcribeAction() const noexcept {
    return d_.transcriber->transcribeAction();
}
void AudioEngineTesting::setTranscribeAction(AudioEngine::TranscribeAction action) const {
    d_.transcriber->setTranscribeAction(std::move(action));
}
std::optional<std::filesystem::path> AudioEngineTesting::whisperBinaryPathOverride() const {
    return d_.transcriber->whisperBinaryPathOverride();
}
void AudioEngineTesting::setWhisperBinaryPathOverride(std::optional<std::filesystem::path> path) const {
    d_.transcriber->setWhisperBinaryPathOverride(std::move(path));
}

// ---- Recording

std::filesystem::path AudioEngineTesting::recordingMarkerURL() const { return d_.recorder->recordingMarkerURL(); }
std::int64_t AudioEngineTesting::startRecordingChimeDurationMilliseconds() const {
    return d_.recorder->startRecordingChimeDurationMilliseconds(d_.shared->settings.recording());
}

// ---- Recognition

std::vector<TranscriptionLanguage> AudioEngineTesting::getAvailableLanguages() const {
    return d_.transcriber->getAvailableLanguages();
}
std::shared_ptr<TranscriptionEngining> AudioEngineTesting::transcriptionEngine() const {
    return d_.transcriber->transcriptionEngine();
}
concurrency::Task<void> AudioEngineTesting::selectTranscriptionEngine(
    std::shared_ptr<TranscriptionEngining> engine) const {
    return d_.transcriber->selectTranscriptionEngine(std::move(engine));
}
concurrency::Task<void> AudioEngineTesting::selectConfiguredTranscriptionEngine(
    std::optional<std::filesystem::path> whisperBinaryPath) const {
    return d_.transcriber->selectConfiguredTranscriptionEngine(
        d_.shared->settings.transcription(std::move(whisperBinaryPath)));
}
std::shared_ptr<TranscriptionEngining> AudioEngineTesting::createTranscriptionEngine(
    std::optional<std::filesystem::path> whisperBinaryPath) const {
    return d_.transcriber->createTranscriptionEngine(d_.shared->settings.transcription(std::move(whisperBinaryPath)));
}
std::int64_t AudioEngineTesting::transcriptionEngineCreationCount() const noexcept {
    return d_.transcriber->transcriptionEngineCreationCount();
}
double AudioEngineTesting::getAudioDuration(const std::filesystem::path& url) const {
    return d_.transcriber->getAudioDuration(url);
}

// ---- The graph and the lifecycle

void AudioEngineTesting::prepareEngineForOperation() const { d_.shared->graph.attachIfNeeded(); }
void AudioEngineTesting::setupAudioPlayEngine() const { d_.shared->graph.attach(); }
void AudioEngineTesting::handleConfigurationChange() const { d_.handleConfigurationChange(); }
void AudioEngineTesting::reclaimHardwareImmediately() const { d_.teardownEngine(); }
void AudioEngineTesting::wirePlayerNodeWithoutTimePitch(AudioFormat format) const {
    d_.shared->graph.wirePlayerNodeWithoutTimePitch(format);
}
SystemAudioEngineProtocol& AudioEngineTesting::audioPlayEngine() const noexcept { return d_.shared->graph.engine(); }
AudioPlayerNodeProtocol& AudioEngineTesting::playerNode() const noexcept { return d_.shared->graph.player(); }
TimePitchUnit& AudioEngineTesting::playbackTimePitch() const noexcept { return d_.shared->graph.timePitch(); }
AudioDeviceManaging& AudioEngineTesting::audioManager() const noexcept { return *d_.audioManager; }
Config& AudioEngineTesting::configuration() const noexcept { return d_.shared->settings.config(); }
concurrency::Clock& AudioEngineTesting::clock() const noexcept { return *d_.shared->clock; }

// ---- Speaking

concurrency::Task<void> AudioEngineTesting::speak(std::string text, std::optional<VoiceStyle> voice,
                                                  std::optional<std::string> language,
                                                  std::optional<VTraceContext> context) const {
    return d_.reader->speak(std::move(text), std::move(voice), d_.speaking(language), std::move(context));
}
void AudioEngineTesting::setSpeakVoice(VoiceStyle voice) const { d_.reader->setSpeakVoice(std::move(voice)); }
void AudioEngineTesting::stopPlayback() const { d_.reader->stopPlayback(); }
void AudioEngineTesting::finishSpeakJourney(std::optional<std::uint64_t> generation) const {
    d_.reader->finishSpeakJourney(generation);
}
concurrency::Task<void> AudioEngineTesting::setupEngineIfNeededAsync() const {
    return d_.reader->setupEngineIfNeededAsync();
}
concurrency::Task<void> AudioEngineTesting::exportDebugAudioAsync() const { return d_.reader->exportDebugAudioAsync(); }
concurrency::Task<void> AudioEngineTesting::exportDebugAudioAsync(std::vector<float> samples,
                                                                  std::int64_t sampleRate) const {
    return d_.reader->exportDebugAudioAsync(std::move(samples), sampleRate);
}
void AudioEngineTesting::awaitJourneyEnd(concurrency::CheckedContinuation<void> caller) const {
    d_.reader->awaitJourneyEnd(std::move(caller));
}

} // namespace voxlet
