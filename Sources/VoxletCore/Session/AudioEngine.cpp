#include "VoxletCore/Session/AudioEngine.hpp"

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/AudioConverter.hpp"
#include "VoxletCore/Audio/AudioFile.hpp"
#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Audio/MicrophoneAccess.hpp"
#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Audio/RecordingLevelMonitor.hpp"
#include "VoxletCore/Audio/SystemSoundPlayer.hpp"
#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"

#include <cstdlib>

namespace voxlet {

namespace {

// The default requester: test runs are authorised at once; otherwise the
// sound server is asked whether it accepts a capture stream.
void defaultPermissionRequester(std::function<void(bool)> completion) {
    const char* running = std::getenv("IS_RUNNING_TESTS");
    if (running && std::string(running) == "true") {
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
    : tts(std::move(ttsProvider)), permissionRequester(defaultPermissionRequester),
      recordingBufferAllocator(AudioPCMBuffer::make),
      fallbackSoundPlayer([](const std::filesystem::path& path) { SystemSoundPlayer::shared().play(path); }),
      fileManager(&liveFileManager()),
      audioManager_(std::move(audioManager)), configuration_(std::move(configuration)),
      audioPlayEngine_(audioPlayEngine ? std::move(audioPlayEngine) : std::make_shared<RealSystemAudioEngine>()),
      playerNode_(playerNode ? std::move(playerNode) : std::make_shared<AudioPlayerNode>()),
      playbackTimePitch_(std::make_shared<TimePitchUnit>()), shellProvider_(std::move(shellProvider)),
      transcriptionEngine_(std::move(transcriptionEngine)), clock_(std::move(clock)),
      audioSession_(std::move(audioSession)), whisperPrewarmer_(std::move(whisperPrewarmer)),
      state_(AudioEngineState::idle, &objectWillChange), recordingCaptureGate_(std::make_shared<RecordingCaptureGate>()),
      recordingLevelMonitor_(std::make_shared<RecordingLevelMonitor>()),
      self_(std::make_shared<AudioEngine*>(this)) {
    playbackTimePitch_->pitch = 0;
    playbackTimePitch_->rate = 1;
    if (transcriptionEngine_) transcriptionEngineInstallation_ = Installation::explicitEngine;
    const auto start = clock_->now();
    now_ = [clock = clock_, start] { return std::chrono::duration_cast<Duration>(clock->now() - start); };
    setupAudioPlayEngine();
    setupConfigurationObserver();
    std::weak_ptr<SystemAudioEngineProtocol> engine = audioPlayEngine_;
    startEngineAction = [engine] {
        if (auto running = engine.lock()) running->start();
    };
}

AudioEngine::~AudioEngine() {
    // Speaking work still under way notices, once it resumes, that the
    // engine is gone (it holds this object only weakly).
    for (auto* task : {&currentSpeakTask, &currentInferenceTask, &currentPrefetchTask, &playbackWatchdogTask_,
                       &prewarmTask_, &currentTranscriptionTask}) {
        if (*task) (*task)->cancel();
    }
    // So does a caller waiting for its transcript, once, with nothing.
    if (pendingTranscriptionCompletion_) {
        auto completion = std::move(pendingTranscriptionCompletion_);
        pendingTranscriptionCompletion_ = nullptr;
        completion(std::nullopt, std::nullopt);
    }
    // A caller still waiting for its reading returns now.
    if (speakJourneyContinuation) {
        auto continuation = std::move(*speakJourneyContinuation);
        speakJourneyContinuation.reset();
        continuation.resume();
    }
    // The graph lets go of the player and the unit before they are destroyed.
    audioPlayEngine_->detach(*playerNode_);
    audioPlayEngine_->detachEffect(*playbackTimePitch_);
    {
        std::lock_guard guard(configurationObserverLock_);
        configurationObserver_.reset();
    }
    // A capture still running would write into a file we are letting go.
    if (isRecordingTapInstalled_) audioPlayEngine_->removeTap(0);
    if (recordingCaptureSession_) recordingCaptureSession_->finish();
    self_.reset();
}

void AudioEngine::setupConfigurationObserver() {
    std::weak_ptr<AudioEngine*> weak = self_;
    auto token = audioPlayEngine_->addConfigurationChangeObserver([weak] {
        if (auto self = weak.lock()) (*self)->handleConfigurationChange();
    });
    std::lock_guard guard(configurationObserverLock_);
    configurationObserver_ = std::move(token);
}

// ---- State

void AudioEngine::setState(AudioEngineState state) {
    state_.set(state);
    SessionPhase phase;
    phase.kind = state.kind();
    if (state.kind() == AudioEngineState::speaking) {
        phase.paused = sessionPhase_.kind == AudioEngineState::speaking && sessionPhase_.paused;
    } else if (state.kind() == AudioEngineState::failed) {
        phase.message = state.message();
    }
    sessionPhase_ = std::move(phase);
    if (recordingMarked_ && state.kind() != AudioEngineState::recording &&
        state.kind() != AudioEngineState::transcribing) {
        clearRecordingMarker();
    }
}

concurrency::Subscription AudioEngine::subscribeState(std::function<void(const AudioEngineState&)> subscriber) {
    return state_.subscribe(std::move(subscriber));
}

bool AudioEngine::isPlaybackPaused() const noexcept {
    return sessionPhase_.kind == AudioEngineState::speaking && sessionPhase_.paused;
}

void AudioEngine::setPlaybackPaused(bool paused) {
    if (sessionPhase_.kind == AudioEngineState::speaking) sessionPhase_.paused = paused;
}

bool AudioEngine::isPlaying() const { return state().kind() == AudioEngineState::speaking; }
bool AudioEngine::isTranscribing() const { return state().kind() == AudioEngineState::transcribing; }
bool AudioEngine::isRecording() const { return state().kind() == AudioEngineState::recording; }

MicrophonePermissionStatus AudioEngine::microphonePermissionStatus() {
    return audioManager_->microphonePermissionStatus();
}

// ---- Accessors

std::filesystem::path AudioEngine::recordingURL() const {
    return configuration_->temporaryDirectory() / "recording.wav";
}

std::filesystem::path AudioEngine::recordingMarkerURL() const {
    return configuration_->temporaryDirectory() / "recording.inprogress";
}

AudioEngine::AudioLevelsHandler AudioEngine::audioLevelsHandler() const { return recordingLevelMonitor_->handler(); }

void AudioEngine::setAudioLevelsHandler(AudioLevelsHandler handler) { recordingLevelMonitor_->setHandler(std::move(handler)); }

std::optional<std::filesystem::path> AudioEngine::whisperBinaryPathOverride() const {
    std::lock_guard guard(whisperBinaryPathLock_);
    return whisperBinaryPathOverride_;
}

void AudioEngine::setWhisperBinaryPathOverride(std::optional<std::filesystem::path> path) {
    std::lock_guard guard(whisperBinaryPathLock_);
    whisperBinaryPathOverride_ = std::move(path);
}

void AudioEngine::prepareEngineForOperation() {
    if (isPlayerNodeAttached_) return;
    VLog::shared()->debug("AudioEngine: Preparing engine for operation...");
    setupAudioPlayEngine();
}

std::vector<TranscriptionLanguage> AudioEngine::getAvailableLanguages() const {
    if (!transcriptionEngine_) return {};
    return transcriptionEngine_->getAvailableLanguages();
}

void AudioEngine::stop() {
    VLog::shared()->debug("AudioEngine: Stop requested. Reclaiming hardware...");
    ++speakGeneration_;
    cancelPrefetch();
    if (currentInferenceTask) currentInferenceTask->cancel();
    if (currentSpeakTask) currentSpeakTask->cancel();
    currentInferenceTask.reset();
    currentSpeakTask.reset();
    if (speakJourneyContinuation) {
        auto continuation = std::move(*speakJourneyContinuation);
        speakJourneyContinuation.reset();
        continuation.resume();
    }
    closeSpeakJourneySpans();
    setState(AudioEngineState::idle);
    sessionPhase_.paused = false;
    if (currentTranscriptionTask) currentTranscriptionTask->cancel();
    currentTranscriptionTask.reset();
    stopTranscription();
    teardownEngine();
    if (configuration_->isInterruptionEnabled.get() && audioSession_.updateNowPlaying) {
        auto update = audioSession_.updateNowPlaying;
        auto report = [update]() -> concurrency::Task<void> {
            co_await update(std::nullopt, AudioNowPlayingHandling::PlaybackState::stopped);
        };
        spawn(concurrency::MainActor::executor(), std::move(report));
    }
    chunkQueue.clear();
}

void AudioEngine::shutdown() {
    stop();
    if (currentSpeakTask) currentSpeakTask->cancel();
    currentSpeakTask.reset();
    cancelPrefetch();
    if (currentInferenceTask) currentInferenceTask->cancel();
    currentInferenceTask.reset();
    if (currentTranscriptionTask) currentTranscriptionTask->cancel();
    currentTranscriptionTask.reset();
    transcriptionEngine_.reset();
    transcriptionEngineInstallation_ = Installation::none;
    configuredEngineType_.reset();
    tts.reset();
}

// ---- Speaking state and reset

void AudioEngine::cancelPrefetch() {
    ++prefetchGeneration_;
    if (currentPrefetchTask) currentPrefetchTask->cancel();
    currentPrefetchTask.reset();
    prefetchedChunkResultStorage.reset();
    prefetchedChunkIndex = -1;
}

void AudioEngine::stopPlayback() {
    VLog::shared()->debug("AudioEngine: Stopping playback...");
    if (recordingFeedbackCompletion) {
        auto completion = std::move(recordingFeedbackCompletion);
        recordingFeedbackCompletion.reset();
        completion->finish();
    }
    if (sessionPhase_.kind == AudioEngineState::speaking) sessionPhase_.paused = false;
    playerNode_->stop();
    // Feedback sounds play through the one system sound player, which has
    // no per-engine player to stop.
    chunkQueue.clear();
    playbackScheduledThroughIndex = -1;
    activeSpeakTTSLanguage = "en";
    activeSpeakSynthesisSpeed = 1.0f;
    activeSpeakPlaySpeed = Constants::Defaults::playSpeed;
    activeSpeakVoice.reset();
    activeSpeakVoiceID = "M1";
    playbackGraphIsPrimed = false;
    resetLivePlaybackRateToIdentity();
    cancelPlaybackWatchdog();
}

void AudioEngine::finishSpeakJourney(std::optional<std::uint64_t> generation) {
    if (generation && *generation != speakGeneration_) return;
    if (!speakJourneyContinuation) return;
    auto continuation = std::move(*speakJourneyContinuation);
    speakJourneyContinuation.reset();
    continuation.resume();
}

void AudioEngine::applyLivePlaybackRate() {
    playbackTimePitch_->rate =
        TTSSpeakingPolicy::livePlaybackRate(static_cast<float>(activeSpeakPlaySpeed), activeSpeakSynthesisSpeed);
    playbackTimePitch_->pitch = 0;
}

void AudioEngine::resetLivePlaybackRateToIdentity() {
    playbackTimePitch_->rate = 1;
    playbackTimePitch_->pitch = 0;
}

void AudioEngine::wirePlayerNodeWithoutTimePitch(AudioFormat format) {
    audioPlayEngine_->disconnectNodeOutput(*playerNode_);
    if (isPlaybackTimePitchAttached_) audioPlayEngine_->disconnectEffectOutput(*playbackTimePitch_);
    audioPlayEngine_->connectPlayer(*playerNode_, nullptr, format);
    currentPlaybackFormat_ = format;
    isPlayerWiredThroughTimePitch_ = false;
    resetLivePlaybackRateToIdentity();
}

} // namespace voxlet
