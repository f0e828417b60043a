/*
 * Wires the voice session together and passes public calls on to the part that does the work. The
 * constructor builds the shared state first, then Private, which creates the recorder, the
 * transcriber and the reader over that state and hands itself to them as their session control.
 * Through it a part can change the state, stop the session or tear the engine down without knowing
 * the other parts. Settings for a recording, transcription or reading are read while the public
 * call runs, before its task is returned. Destruction follows a fixed order: callbacks are cut off
 * first, then reader and transcriber go, then the graph's nodes, then the recorder.
 */
#include "VoxletCore/Session/AudioEngine.hpp"

#include "VoxletCore/Session/detail/AudioEnginePrivate.hpp"

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/MicrophoneAccess.hpp"
#include "VoxletCore/Audio/RecordingCaptureGate.hpp"
#include "VoxletCore/Audio/RecordingCaptureSession.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/TTSLanguagePolicy.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Synthesis/TTSEngining.hpp"

namespace voxlet {

namespace {

// The default requester: test runs are authorised at once; otherwise the
// sound server is asked whether it accepts a capture stream.
void defaultPermissionRequester(std::function<void(bool)> completion) {
    // On this path the completion runs inside the call, before the requester returns, so a caller
    // must have its own state ready before asking.
    if (Constants::App::isTestRunVariableSet()) {
        completion(true);
        return;
    }
    requestCaptureAccess(std::move(completion));
}

} // namespace

// The handler is set but finishes at once. An empty updateNowPlaying is also accepted by the code
// that reports playback; the difference is that with this one the check for a handler succeeds and
// a report is still started.
AudioNowPlayingHandling AudioNowPlayingHandling::noop() {
    AudioNowPlayingHandling handling;
    handling.updateNowPlaying = [](std::optional<std::string>, PlaybackState) -> concurrency::Task<void> { co_return; };
    return handling;
}

// The parts take *shared and *this by reference, so shared has to be initialised before them. C++
// initialises members in the order the struct declares them, not in the order of this list, so
// moving a declaration can break this. Private is still under construction while the parts are
// built; their constructors may keep the reference but must not call back through it. The self
// pointer owns nothing: it is a shared cell holding the raw address, and weak copies of it tell
// whether Private is still there.
AudioEngine::Private::Private(AudioEngine& engine_, std::shared_ptr<AudioDeviceManaging> audioManager_,
                              std::unique_ptr<AudioEngineSharedState> shared_, std::shared_ptr<TTSEngining> ttsProvider,
                              std::shared_ptr<ShellCommandProviding> shellProvider,
                              std::shared_ptr<TranscriptionEngining> transcriptionEngine,
                              std::shared_ptr<WhisperPrewarmer> whisperPrewarmer)
    : engine(engine_), audioManager(std::move(audioManager_)), shared(std::move(shared_)),
      recorder(std::make_unique<AudioEngineRecorder>(*shared, *this)),
      transcriber(std::make_unique<AudioEngineTranscriber>(*shared, *this, std::move(shellProvider),
                                                           std::move(transcriptionEngine),
                                                           std::move(whisperPrewarmer))),
      reader(std::make_unique<AudioEngineReader>(*shared, *this, std::move(ttsProvider))),
      permissionRequester(defaultPermissionRequester), self(std::make_shared<Private*>(this)) {}

AudioEngine::AudioEngine(std::shared_ptr<AudioDeviceManaging> audioManager, std::shared_ptr<TTSEngining> ttsProvider,
                         std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine,
                         std::shared_ptr<AudioPlayerNodeProtocol> playerNode,
                         std::shared_ptr<ShellCommandProviding> shellProvider,
                         std::shared_ptr<TranscriptionEngining> transcriptionEngine, std::shared_ptr<Config> configuration,
                         std::shared_ptr<concurrency::Clock> clock, AudioNowPlayingHandling audioSession,
                         std::shared_ptr<WhisperPrewarmer> whisperPrewarmer) {
    // The shared state keeps a plain pointer to the publisher. That publisher is a member of the
    // base class, which is destroyed after d_, so the pointer stays good for as long as the shared
    // state lives.
    auto shared = std::make_unique<AudioEngineSharedState>(std::move(configuration), std::move(clock),
                                                           std::move(audioPlayEngine), std::move(playerNode),
                                                           std::move(audioSession), &objectWillChange());
    // Ownership of the shared state moves into Private here. The local pointer is null afterwards,
    // which is why the next steps go through d_->shared.
    d_ = std::make_unique<Private>(*this, std::move(audioManager), std::move(shared), std::move(ttsProvider),
                                   std::move(shellProvider), std::move(transcriptionEngine),
                                   std::move(whisperPrewarmer));
    // The nodes are attached before the observer is registered, and the observer comes last of
    // all: a configuration change then finds d_ set, the three parts built and the graph in place.
    d_->shared->graph.attach();
    d_->setupConfigurationObserver();
}

AudioEngine::~AudioEngine() {
    // Must come first. The configuration observer holds a weak copy of this cell, so from here on
    // its lock fails and a late change notice does nothing instead of reaching a half-destroyed
    // session.
    d_->self.reset();
    {
        // The same lock guards the storing of the token in setupConfigurationObserver, so token
        // and reset cannot meet halfway.
        std::lock_guard guard(d_->configurationObserverLock);
        d_->configurationObserver.reset();
    }
    // Speaking work still under way notices, once it resumes, that the
    // engine is gone, and a caller waiting for its reading returns now; so
    // does a caller waiting for its transcript, once, with nothing.
    d_->reader.reset();
    // Reader and transcriber are released by hand, not left to member order, because both hold
    // references into the shared state and must be gone before the graph loses its nodes. The
    // recorder follows after that, still ahead of the shared state itself.
    d_->transcriber.reset();
    d_->shared->graph.detachNodes();
    d_->recorder.reset();
}

void AudioEngine::Private::setupConfigurationObserver() {
    // The callback captures the weak cell and not this, since a notice may arrive after the engine
    // has been destroyed.
    std::weak_ptr<Private*> weak = self;
    auto token = shared->graph.engine().addConfigurationChangeObserver([weak] {
        if (auto alive = weak.lock()) (*alive)->handleConfigurationChange();
    });
    // Registration happens before the lock is taken; the lock covers the assignment alone, so no
    // observer code can run into it while registering.
    std::lock_guard guard(configurationObserverLock);
    configurationObserver = std::move(token);
}

// ---- The session control

void AudioEngine::Private::setState(AudioEngineState state) {
    // The new state is published before the recorder is told, so whatever the recorder does in
    // response already reads the new state. The reader's own setState ends up here as well, which
    // keeps this order the same for it.
    shared->publish(state);
    recorder->noteStateChanged(state);
}

// Ends whatever the session is doing and leaves it idle. The parts call this too, for instance
// when the caller of a reading is cancelled, so it has to work from whichever state the session is
// in.
void AudioEngine::Private::stop() {
    vlog(VLogLevel::debug, "AudioEngine: Stop requested. Reclaiming hardware...");
    // The reading is ended before the state changes: this raises the speak generation and resumes
    // the waiting caller, so reading work that wakes later sees that it is stale and does not
    // write over the idle state.
    reader->stopSpeaking();
    // Idle is published before the transcription is cancelled and the hardware torn down, so code
    // that runs during those steps no longer sees a recording, a transcription or a reading as
    // active.
    setState(AudioEngineState::idle);
    shared->sessionPhase.paused = false;
    transcriber->cancelTranscriptionTask();
    transcriber->stopTranscription();
    // Stopping playback in the teardown empties the reading's chunks too.
    teardownEngine();
    if (shared->settings.isInterruptionEnabled() && shared->audioSession.updateNowPlaying) {
        // The handler is copied into the task. The task runs on its own after stop() has returned
        // and may outlive this object, so it must not reach for the shared state.
        auto update = shared->audioSession.updateNowPlaying;
        auto report = [update]() -> concurrency::Task<void> {
            co_await update(std::nullopt, AudioNowPlayingHandling::PlaybackState::stopped);
        };
        spawn(concurrency::MainActor::executor(), std::move(report));
    }
}

void AudioEngine::Private::stopPlayback() { reader->stopPlayback(); }

void AudioEngine::Private::stopCapture(bool invalidateStartup) { recorder->stopCapture(invalidateStartup); }

std::filesystem::path AudioEngine::Private::recordingURL() const { return recorder->recordingURL(); }

// ---- State

const AudioEngineState& AudioEngine::state() const noexcept { return d_->shared->state(); }

concurrency::Subscription AudioEngine::subscribeState(std::function<void(const AudioEngineState&)> subscriber) {
    return d_->shared->published.subscribe(std::move(subscriber));
}

// Stays true while playback is paused, because pausing leaves the state at speaking. It is also
// true before the first sound, from the moment the reader accepts a text.
bool AudioEngine::isPlaying() const { return state().kind() == AudioEngineState::speaking; }
bool AudioEngine::isTranscribing() const { return state().kind() == AudioEngineState::transcribing; }
bool AudioEngine::isRecording() const { return state().kind() == AudioEngineState::recording; }

MicrophonePermissionStatus AudioEngine::microphonePermissionStatus() {
    return d_->audioManager->microphonePermissionStatus();
}

// ---- What the application sets

const std::function<void(const std::string&)>& AudioEngine::onEvent() const noexcept { return d_->shared->onEvent; }

void AudioEngine::setOnEvent(std::function<void(const std::string&)> handler) {
    d_->shared->onEvent = std::move(handler);
}

AudioEngine::AudioLevelsHandler AudioEngine::audioLevelsHandler() const { return d_->recorder->audioLevelsHandler(); }

void AudioEngine::setAudioLevelsHandler(AudioLevelsHandler handler) {
    d_->recorder->setAudioLevelsHandler(std::move(handler));
}

const std::shared_ptr<RecordingCaptureGate>& AudioEngine::recordingCaptureGate() const noexcept {
    return d_->recorder->recordingCaptureGate();
}

// This accessor and the one above give a reference to a pointer held by the recorder. Whoever
// needs the object for longer than the call should copy the shared_ptr.
const std::shared_ptr<RecordingCaptureSession>& AudioEngine::recordingCaptureSession() const noexcept {
    return d_->recorder->recordingCaptureSession();
}

// ---- Lifecycle

std::filesystem::path AudioEngine::recordingURL() const { return d_->recordingURL(); }

void AudioEngine::stop() { d_->stop(); }

void AudioEngine::shutdown() {
    // stop() has to go first: it resumes the caller waiting for a reading and raises the
    // generation, neither of which the cancel calls below do on their own.
    stop();
    d_->reader->cancelSpeakingTasks();
    d_->transcriber->cancelTranscriptionTask();
    // The engines are let go after the tasks that use them have been cancelled. The object itself
    // remains and its parts stay in place; the destructor releases those.
    d_->transcriber->dropTranscriptionEngine();
    d_->reader->setTTS(nullptr);
}

void AudioEngine::teardownEngine() { d_->teardownEngine(); }

void AudioEngine::stopCapture(bool invalidateStartup) { d_->stopCapture(invalidateStartup); }

void AudioEngine::setDuckingEnabled(bool enabled, bool forceInputNode) {
    d_->setDuckingEnabled(enabled, forceInputNode);
}

// ---- Recording

concurrency::Task<void> AudioEngine::startRecording(std::optional<VTraceContext> context) {
    // This is a plain function, not a coroutine, so the settings are read at the call and not when
    // the returned task is first awaited. A setting changed in between does not reach this
    // recording.
    return d_->recorder->startRecording(std::move(context), d_->shared->settings.recording());
}

// ---- Recognition

concurrency::Task<void> AudioEngine::stopRecordingAndTranscribe(std::optional<VTraceContext> context,
                                                                TranscriptionCompletion completion) {
    // The path override held by the transcriber is passed into the settings here, so the
    // parameters arrive complete and the transcription need not look at either source again. The
    // two functions below do the same.
    auto parameters = d_->shared->settings.transcription(d_->transcriber->whisperBinaryPathOverride());
    return d_->transcriber->stopRecordingAndTranscribe(std::move(context), std::move(parameters),
                                                       std::move(completion));
}

concurrency::Task<TranscriptionResult> AudioEngine::stopRecordingAndTranscribe(std::optional<VTraceContext> context) {
    auto parameters = d_->shared->settings.transcription(d_->transcriber->whisperBinaryPathOverride());
    // No completion is passed, which selects the transcriber's overload that gives the result back
    // through the task.
    return d_->transcriber->stopRecordingAndTranscribe(std::move(context), std::move(parameters));
}

concurrency::Task<void> AudioEngine::retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                                  RetranscriptionCompletion completion) {
    auto parameters = d_->shared->settings.transcription(d_->transcriber->whisperBinaryPathOverride());
    return d_->transcriber->retranscribe(std::move(source), std::move(context), std::move(parameters),
                                         std::move(completion));
}

void AudioEngine::stopTranscription() { d_->transcriber->stopTranscription(); }

TranscriptionMetadata AudioEngine::createTranscriptionMetadata(const std::string& engineID,
                                                               const TranscriptionRequest& request,
                                                               const std::string& whisperModelName,
                                                               std::optional<std::string> sourceAudioFilename) {
    return AudioEngineTranscriber::createTranscriptionMetadata(engineID, request, whisperModelName,
                                                               std::move(sourceAudioFilename));
}

// ---- Speaking

SpeakParameters AudioEngine::Private::speaking(const std::optional<std::string>& language) const {
    auto parameters = shared->settings.speaking();
    // A language given by the caller replaces the one from the settings, in normalised form.
    // Without one the settings' language stays as it was read.
    if (language) parameters.language = TTSLanguagePolicy::normalized(*language);
    return parameters;
}

concurrency::Task<void> AudioEngine::speak(std::string text, std::optional<std::string> language,
                                           std::optional<VTraceContext> context) {
    return d_->reader->speak(std::move(text), d_->speaking(language), std::move(context));
}

concurrency::Task<void> AudioEngine::speak(std::string text, std::string voiceID, std::optional<std::string> language,
                                           std::optional<VTraceContext> context) {
    auto parameters = d_->speaking(language);
    // Set after speaking() has filled the parameters, so the given voice wins over the selected
    // one while speed and the other values still come from the settings.
    parameters.voiceID = std::move(voiceID);
    return d_->reader->speak(std::move(text), std::move(parameters), std::move(context));
}

// Pausing, resuming and changing the voice take effect only while the state is speaking and
// otherwise return silently. A new speed is stored in either case, but reaches the sound only
// during a reading.
void AudioEngine::pausePlayback() { d_->reader->pausePlayback(); }
void AudioEngine::resumePlayback() { d_->reader->resumePlayback(); }
void AudioEngine::setPlaySpeed(double speed) { d_->reader->setPlaySpeed(speed); }
void AudioEngine::setSpeakVoice(std::string id) { d_->reader->setSpeakVoice(std::move(id)); }

// Returns at once. The load runs as a task of its own, and a reading that starts meanwhile joins
// that load instead of beginning a second one.
void AudioEngine::prewarmTTS() { d_->reader->prewarmTTS(); }

} // namespace voxlet
