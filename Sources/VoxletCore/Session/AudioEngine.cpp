#include "VoxletCore/Session/AudioEngine.hpp"

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/MicrophoneAccess.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Synthesis/TTSEngining.hpp"

namespace voxlet {

namespace {

// The default requester: test runs are authorised at once; otherwise the
// sound server is asked whether it accepts a capture stream.
void defaultPermissionRequester(std::function<void(bool)> completion) {
    if (Constants::App::isTestRunVariableSet()) {
        completion(true);
        return;
    }
    requestCaptureAccess(std::move(completion));
}

} // namespace

AudioNowPlayingHandling AudioNowPlayingHandling::noop() {
    AudioNowPlayingHandling handling;
    handling.updateNowPlaying = [](std::optional<std::string>, PlaybackState) -> concurrency::Task<void> { co_return; };
    return handling;
}

AudioEngine::AudioEngine(std::shared_ptr<AudioDeviceManaging> audioManager, std::shared_ptr<TTSEngining> ttsProvider,
                         std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine,
                         std::shared_ptr<AudioPlayerNodeProtocol> playerNode,
                         std::shared_ptr<ShellCommandProviding> shellProvider,
                         std::shared_ptr<TranscriptionEngining> transcriptionEngine, std::shared_ptr<Config> configuration,
                         std::shared_ptr<concurrency::Clock> clock, AudioNowPlayingHandling audioSession,
                         std::shared_ptr<WhisperPrewarmer> whisperPrewarmer)
    : audioManager_(std::move(audioManager)),
      shared_(std::make_unique<AudioEngineSharedState>(std::move(configuration), std::move(clock),
                                                       std::move(audioPlayEngine), std::move(playerNode),
                                                       std::move(audioSession), &objectWillChange())),
      recorder_(std::make_unique<AudioEngineRecorder>(*shared_, sessionControl())),
      transcriber_(std::make_unique<AudioEngineTranscriber>(*shared_, sessionControl(), std::move(shellProvider),
                                                            std::move(transcriptionEngine), std::move(whisperPrewarmer))),
      reader_(std::make_unique<AudioEngineReader>(*shared_, sessionControl(), std::move(ttsProvider))),
      permissionRequester_(defaultPermissionRequester), self_(std::make_shared<AudioEngine*>(this)) {
    setupAudioPlayEngine();
    setupConfigurationObserver();
}

AudioEngine::~AudioEngine() {
    self_.reset();
    {
        std::lock_guard guard(configurationObserverLock_);
        configurationObserver_.reset();
    }
    // Speaking work still under way notices, once it resumes, that the
    // engine is gone, and a caller waiting for its reading returns now; so
    // does a caller waiting for its transcript, once, with nothing.
    reader_.reset();
    transcriber_.reset();
    // The graph lets go of the player and the unit before they are destroyed.
    shared_->audioPlayEngine->detach(*shared_->playerNode);
    shared_->audioPlayEngine->detachEffect(*shared_->playbackTimePitch);
    recorder_.reset();
}

void AudioEngine::setupConfigurationObserver() {
    std::weak_ptr<AudioEngine*> weak = self_;
    auto token = shared_->audioPlayEngine->addConfigurationChangeObserver([weak] {
        if (auto self = weak.lock()) (*self)->handleConfigurationChange();
    });
    std::lock_guard guard(configurationObserverLock_);
    configurationObserver_ = std::move(token);
}

// ---- State

void AudioEngine::setState(AudioEngineState state) {
    shared_->publish(state);
    recorder_->noteStateChanged(state);
}

concurrency::Subscription AudioEngine::subscribeState(std::function<void(const AudioEngineState&)> subscriber) {
    return shared_->published.subscribe(std::move(subscriber));
}

bool AudioEngine::isPlaying() const { return state().kind() == AudioEngineState::speaking; }
bool AudioEngine::isTranscribing() const { return state().kind() == AudioEngineState::transcribing; }
bool AudioEngine::isRecording() const { return state().kind() == AudioEngineState::recording; }

MicrophonePermissionStatus AudioEngine::microphonePermissionStatus() {
    return audioManager_->microphonePermissionStatus();
}

// ---- What the application sets

void AudioEngine::setOnEvent(std::function<void(const std::string&)> handler) { shared_->onEvent = std::move(handler); }

AudioEngine::AudioLevelsHandler AudioEngine::audioLevelsHandler() const { return recorder_->audioLevelsHandler(); }

void AudioEngine::setAudioLevelsHandler(AudioLevelsHandler handler) { recorder_->setAudioLevelsHandler(std::move(handler)); }

const std::shared_ptr<TTSEngining>& AudioEngine::tts() const noexcept { return reader_->tts(); }

void AudioEngine::setTTS(std::shared_ptr<TTSEngining> tts) { reader_->setTTS(std::move(tts)); }

const AudioEngine::TranscribeAction& AudioEngine::transcribeAction() const noexcept {
    return transcriber_->transcribeAction();
}

void AudioEngine::setTranscribeAction(TranscribeAction action) { transcriber_->setTranscribeAction(std::move(action)); }

std::optional<std::filesystem::path> AudioEngine::whisperBinaryPathOverride() const {
    return transcriber_->whisperBinaryPathOverride();
}

void AudioEngine::setWhisperBinaryPathOverride(std::optional<std::filesystem::path> path) {
    transcriber_->setWhisperBinaryPathOverride(std::move(path));
}

// ---- Seams

void AudioEngine::setPermissionRequester(PermissionRequester requester) { permissionRequester_ = std::move(requester); }

FileManagerProviding& AudioEngine::fileManager() const noexcept { return *shared_->fileManager; }

void AudioEngine::setFileManager(FileManagerProviding& files) { shared_->fileManager = &files; }

void AudioEngine::setFallbackSoundPlayer(SoundPlayer player) { shared_->fallbackSoundPlayer = std::move(player); }

void AudioEngine::setRecordingBufferAllocator(AudioPCMBuffer::Allocator allocator) {
    recorder_->setRecordingBufferAllocator(std::move(allocator));
}

const std::shared_ptr<RecordingCaptureGate>& AudioEngine::recordingCaptureGate() const noexcept {
    return recorder_->recordingCaptureGate();
}

const std::shared_ptr<RecordingCaptureSession>& AudioEngine::recordingCaptureSession() const noexcept {
    return recorder_->recordingCaptureSession();
}

// ---- Accessors

std::filesystem::path AudioEngine::recordingURL() const { return recorder_->recordingURL(); }

std::filesystem::path AudioEngine::recordingMarkerURL() const { return recorder_->recordingMarkerURL(); }

void AudioEngine::prepareEngineForOperation() {
    if (shared_->isPlayerNodeAttached) return;
    VLog::shared()->debug("AudioEngine: Preparing engine for operation...");
    setupAudioPlayEngine();
}

std::vector<TranscriptionLanguage> AudioEngine::getAvailableLanguages() const {
    return transcriber_->getAvailableLanguages();
}

std::shared_ptr<TranscriptionEngining> AudioEngine::transcriptionEngine() const {
    return transcriber_->transcriptionEngine();
}

void AudioEngine::stop() {
    VLog::shared()->debug("AudioEngine: Stop requested. Reclaiming hardware...");
    reader_->stopSpeaking();
    setState(AudioEngineState::idle);
    shared_->sessionPhase.paused = false;
    transcriber_->cancelTranscriptionTask();
    stopTranscription();
    // Stopping playback in the teardown empties the reading's chunks too.
    teardownEngine();
    if (shared_->configuration->isInterruptionEnabled.get() && shared_->audioSession.updateNowPlaying) {
        auto update = shared_->audioSession.updateNowPlaying;
        auto report = [update]() -> concurrency::Task<void> {
            co_await update(std::nullopt, AudioNowPlayingHandling::PlaybackState::stopped);
        };
        spawn(concurrency::MainActor::executor(), std::move(report));
    }
}

void AudioEngine::shutdown() {
    stop();
    reader_->cancelSpeakingTasks();
    transcriber_->cancelTranscriptionTask();
    transcriber_->dropTranscriptionEngine();
    reader_->setTTS(nullptr);
}

// ---- Recording

concurrency::Task<void> AudioEngine::startRecording(std::optional<VTraceContext> context) {
    return recorder_->startRecording(std::move(context));
}

void AudioEngine::stopCapture(bool invalidateStartup) { recorder_->stopCapture(invalidateStartup); }

std::int64_t AudioEngine::startRecordingChimeDurationMilliseconds() {
    return recorder_->startRecordingChimeDurationMilliseconds();
}

// ---- Recognition

concurrency::Task<void> AudioEngine::stopRecordingAndTranscribe(std::optional<VTraceContext> context,
                                                                TranscriptionCompletion completion) {
    return transcriber_->stopRecordingAndTranscribe(std::move(context), std::move(completion));
}

concurrency::Task<TranscriptionResult> AudioEngine::stopRecordingAndTranscribe(std::optional<VTraceContext> context) {
    return transcriber_->stopRecordingAndTranscribe(std::move(context));
}

concurrency::Task<void> AudioEngine::retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                                  RetranscriptionCompletion completion) {
    return transcriber_->retranscribe(std::move(source), std::move(context), std::move(completion));
}

void AudioEngine::stopTranscription() { transcriber_->stopTranscription(); }

concurrency::Task<void> AudioEngine::selectTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine) {
    return transcriber_->selectTranscriptionEngine(std::move(engine));
}

concurrency::Task<void> AudioEngine::selectConfiguredTranscriptionEngine(
    std::optional<std::filesystem::path> whisperBinaryPath) {
    return transcriber_->selectConfiguredTranscriptionEngine(std::move(whisperBinaryPath));
}

std::shared_ptr<TranscriptionEngining> AudioEngine::createTranscriptionEngine(
    std::optional<std::filesystem::path> whisperBinaryPath) {
    return transcriber_->createTranscriptionEngine(std::move(whisperBinaryPath));
}

std::int64_t AudioEngine::transcriptionEngineCreationCount() const noexcept {
    return transcriber_->transcriptionEngineCreationCount();
}

TranscriptionMetadata AudioEngine::createTranscriptionMetadata(const std::string& engineID,
                                                               const TranscriptionRequest& request,
                                                               const std::string& whisperModelName,
                                                               std::optional<std::string> sourceAudioFilename) {
    return AudioEngineTranscriber::createTranscriptionMetadata(engineID, request, whisperModelName,
                                                               std::move(sourceAudioFilename));
}

double AudioEngine::getAudioDuration(const std::filesystem::path& url) const {
    return transcriber_->getAudioDuration(url);
}

// ---- Speaking

concurrency::Task<void> AudioEngine::speak(std::string text, std::optional<std::string> language,
                                           std::optional<VTraceContext> context) {
    return reader_->speak(std::move(text), std::move(language), std::move(context));
}

concurrency::Task<void> AudioEngine::speak(std::string text, std::string voiceID, std::optional<std::string> language,
                                           std::optional<VTraceContext> context) {
    return reader_->speak(std::move(text), std::move(voiceID), std::move(language), std::move(context));
}

concurrency::Task<void> AudioEngine::speak(std::string text, std::optional<VoiceStyle> voice,
                                           std::optional<std::string> language, std::optional<VTraceContext> context) {
    return reader_->speak(std::move(text), std::move(voice), std::move(language), std::move(context));
}

void AudioEngine::pausePlayback() { reader_->pausePlayback(); }
void AudioEngine::resumePlayback() { reader_->resumePlayback(); }
void AudioEngine::setPlaySpeed(double speed) { reader_->setPlaySpeed(speed); }
void AudioEngine::setSpeakVoice(std::string id) { reader_->setSpeakVoice(std::move(id)); }
void AudioEngine::setSpeakVoice(VoiceStyle voice) { reader_->setSpeakVoice(std::move(voice)); }
void AudioEngine::stopPlayback() { reader_->stopPlayback(); }

void AudioEngine::finishSpeakJourney(std::optional<std::uint64_t> generation) {
    reader_->finishSpeakJourney(generation);
}

void AudioEngine::wirePlayerNodeWithoutTimePitch(AudioFormat format) {
    shared_->wirePlayerNodeWithoutTimePitch(format);
}

void AudioEngine::prewarmTTS() { reader_->prewarmTTS(); }

concurrency::Task<void> AudioEngine::setupEngineIfNeededAsync() { return reader_->setupEngineIfNeededAsync(); }

concurrency::Task<void> AudioEngine::exportDebugAudioAsync() { return reader_->exportDebugAudioAsync(); }

concurrency::Task<void> AudioEngine::exportDebugAudioAsync(std::vector<float> samples, std::int64_t sampleRate) {
    return reader_->exportDebugAudioAsync(std::move(samples), sampleRate);
}

void AudioEngine::awaitJourneyEnd(concurrency::CheckedContinuation<void> caller) {
    reader_->awaitJourneyEnd(std::move(caller));
}

} // namespace voxlet
