#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Published.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Models/VoiceStyle.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"
#include "VoxletCore/Recognition/TranscriptionEngining.hpp"
#include "VoxletCore/Recognition/TranscriptionRequest.hpp"
#include "VoxletCore/Session/AudioEngineReader.hpp"
#include "VoxletCore/Session/AudioEngineRecorder.hpp"
#include "VoxletCore/Session/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/AudioEngineSharedState.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"
#include "VoxletCore/Session/AudioEngineTranscriber.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

class Config;
class RecordingCaptureGate;
class RecordingCaptureSession;
class ShellCommandProviding;
class TTSEngining;
class WhisperPrewarmer;

// The audio object's interface, as the application reaches it; main actor.
class VOXLET_CORE_EXPORT AudioEngining {
public:
    using TranscriptionCompletion = std::function<void(std::optional<std::string>, std::optional<TranscriptionMetadata>)>;
    using RetranscriptionCompletion = std::function<void(RetranscriptionOutcome)>;

    virtual ~AudioEngining() = default;
    virtual bool isPlaying() const = 0;
    virtual bool isTranscribing() const = 0;
    virtual bool isRecording() const = 0;
    virtual MicrophonePermissionStatus microphonePermissionStatus() = 0;
    virtual concurrency::Task<void> speak(std::string text, std::optional<std::string> language,
                                          std::optional<VTraceContext> context) = 0;
    virtual concurrency::Task<void> speak(std::string text, std::string voiceID, std::optional<std::string> language,
                                          std::optional<VTraceContext> context) = 0;
    virtual void stop() = 0;
    virtual void pausePlayback() = 0;
    virtual void resumePlayback() = 0;
    virtual void setPlaySpeed(double speed) = 0;
    virtual void setSpeakVoice(std::string id) = 0;
    virtual concurrency::Task<void> startRecording(std::optional<VTraceContext> context) = 0;
    virtual concurrency::Task<void> stopRecordingAndTranscribe(std::optional<VTraceContext> context,
                                                               TranscriptionCompletion completion) = 0;
    virtual concurrency::Task<void> retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                                 RetranscriptionCompletion completion) = 0;
    virtual void stopTranscription() = 0;
    virtual void setDuckingEnabled(bool enabled, bool forceInputNode) = 0;
    virtual void requestMicrophonePermission(std::function<void(bool)> completion) = 0;
    virtual concurrency::Task<void> waitForIdle() = 0;

    // The conveniences without language and trace context.
    concurrency::Task<void> speak(std::string text) { return speak(std::move(text), std::nullopt, std::nullopt); }
    concurrency::Task<void> speak(std::string text, std::string voiceID) {
        return speak(std::move(text), std::move(voiceID), std::nullopt, std::nullopt);
    }
    concurrency::Task<void> startRecording() { return startRecording(std::nullopt); }
    concurrency::Task<void> stopRecordingAndTranscribe(TranscriptionCompletion completion) {
        return stopRecordingAndTranscribe(std::nullopt, std::move(completion));
    }

    // Announced before every change of the published state.
    concurrency::WillChangePublisher& objectWillChange() noexcept { return objectWillChange_; }

private:
    concurrency::WillChangePublisher objectWillChange_;
};

// The one audio object of the core: a facade over the voice session's three
// parts, each with its own state (the recorder, the transcriber and the
// reader), and the state they share (the sound-server graph, the published
// state, the generation counters), which it owns. The operations that reach
// across the parts (stop, shutdown, the teardown, configuration changes,
// voice processing) are its own. Main actor, except where a comment says
// which lock guards a value.
class VOXLET_CORE_EXPORT AudioEngine final : public AudioEngining, private AudioEngineSessionControl {
public:
    using Duration = std::chrono::nanoseconds;
    using AudioLevelsHandler = AudioEngineRecorder::AudioLevelsHandler;
    using PermissionRequester = std::function<void(std::function<void(bool)>)>;
    using TranscribeAction = AudioEngineTranscriber::TranscribeAction;
    using SoundPlayer = AudioEngineSharedState::SoundPlayer;

    // None of the arguments has a default; a missing system engine or player
    // node is replaced by the real ones, a missing synthesiser or
    // recognition engine is installed on demand.
    AudioEngine(std::shared_ptr<AudioDeviceManaging> audioManager, std::shared_ptr<TTSEngining> ttsProvider,
                std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine,
                std::shared_ptr<AudioPlayerNodeProtocol> playerNode, std::shared_ptr<ShellCommandProviding> shellProvider,
                std::shared_ptr<TranscriptionEngining> transcriptionEngine, std::shared_ptr<Config> configuration,
                std::shared_ptr<concurrency::Clock> clock, AudioNowPlayingHandling audioSession,
                std::shared_ptr<WhisperPrewarmer> whisperPrewarmer);
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // ---- The interface
    bool isPlaying() const override;
    bool isTranscribing() const override;
    bool isRecording() const override;
    MicrophonePermissionStatus microphonePermissionStatus() override;
    concurrency::Task<void> speak(std::string text, std::optional<std::string> language,
                                  std::optional<VTraceContext> context) override;
    concurrency::Task<void> speak(std::string text, std::string voiceID, std::optional<std::string> language,
                                  std::optional<VTraceContext> context) override;
    using AudioEngining::speak;
    using AudioEngining::startRecording;
    using AudioEngining::stopRecordingAndTranscribe;
    void stop() override;
    void pausePlayback() override;
    void resumePlayback() override;
    void setPlaySpeed(double speed) override;
    void setSpeakVoice(std::string id) override;
    concurrency::Task<void> startRecording(std::optional<VTraceContext> context) override;
    concurrency::Task<void> stopRecordingAndTranscribe(std::optional<VTraceContext> context,
                                                       TranscriptionCompletion completion) override;
    // The same, awaited: what the transcription gave (none on every path
    // where the completion form hears none).
    concurrency::Task<TranscriptionResult> stopRecordingAndTranscribe(std::optional<VTraceContext> context);
    concurrency::Task<void> retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                         RetranscriptionCompletion completion) override;
    void stopTranscription() override;
    void setDuckingEnabled(bool enabled, bool forceInputNode) override;
    void requestMicrophonePermission(std::function<void(bool)> completion) override;
    concurrency::Task<void> waitForIdle() override;

    // ---- The parts, read-only
    const AudioEngineRecorder& recorder() const noexcept { return *recorder_; }
    const AudioEngineTranscriber& transcriber() const noexcept { return *transcriber_; }
    const AudioEngineReader& reader() const noexcept { return *reader_; }
    AudioEngineReader& reader() noexcept { return *reader_; }

    // ---- State
    const AudioEngineState& state() const noexcept { return shared_->state(); }
    void setState(AudioEngineState state) override;
    concurrency::Subscription subscribeState(std::function<void(const AudioEngineState&)> subscriber);
    bool isPlaybackPaused() const noexcept { return shared_->isPlaybackPaused(); }
    void setPlaybackPaused(bool paused) { shared_->setPlaybackPaused(paused); }
    std::int64_t restartCount() const noexcept { return restartCount_; }
    bool isTransitioningHardware() const noexcept { return shared_->isTransitioningHardware; }
    bool isPlayerNodeAttached() const noexcept { return shared_->isPlayerNodeAttached; }
    bool isPlaybackTimePitchAttached() const noexcept { return shared_->isPlaybackTimePitchAttached; }
    bool isPlayerWiredThroughTimePitch() const noexcept { return shared_->isPlayerWiredThroughTimePitch; }
    // Whether voice processing is on: the capture stream asks the sound
    // server for echo cancellation, or the playback stream plays in the
    // "phone" role so other audio is ducked (the mode says which).
    bool isVPIOEnabled() const noexcept { return shared_->isVPIOEnabled; }
    VoiceProcessingMode voiceProcessingMode() const noexcept { return shared_->voiceProcessingMode; }
    bool isRecordingTapInstalled() const noexcept { return shared_->isRecordingTapInstalled; }
    const std::optional<AudioFormat>& currentPlaybackFormat() const noexcept { return shared_->currentPlaybackFormat; }
    std::uint64_t transcriptionGeneration() const noexcept { return shared_->transcriptionGeneration; }
    std::uint64_t recordingGeneration() const noexcept { return shared_->recordingGeneration; }
    std::uint64_t speakGeneration() const noexcept { return shared_->speakGeneration; }
    std::uint64_t prefetchGeneration() const noexcept { return shared_->prefetchGeneration; }
    // The stop chime's completion while the transcriber waits for it.
    const std::shared_ptr<AudioEngineFeedbackCompletion>& recordingFeedbackCompletion() const noexcept {
        return shared_->recordingFeedbackCompletion;
    }

    // ---- What the application sets
    // Receives "sound_start" and "sound_stop".
    const std::function<void(const std::string&)>& onEvent() const noexcept { return shared_->onEvent; }
    void setOnEvent(std::function<void(const std::string&)> handler);
    AudioLevelsHandler audioLevelsHandler() const;
    void setAudioLevelsHandler(AudioLevelsHandler handler);
    // The synthesiser in use; none until one is loaded or handed in.
    const std::shared_ptr<TTSEngining>& tts() const noexcept;
    // Hands in a synthesiser; none means the next reading loads its own.
    void setTTS(std::shared_ptr<TTSEngining> tts);
    // Replaces recognition while set (the mock mode); empty means the
    // installed engine runs.
    const TranscribeAction& transcribeAction() const noexcept;
    void setTranscribeAction(TranscribeAction action);
    std::optional<std::filesystem::path> whisperBinaryPathOverride() const;
    void setWhisperBinaryPathOverride(std::optional<std::filesystem::path> path);

    // ---- Seams handed in by tests
    // Asks whether the microphone may be recorded (default: the sound
    // server, or yes at once in a test run).
    void setPermissionRequester(PermissionRequester requester);
    // Where the recording is written and the chimes read (default: the live file manager).
    FileManagerProviding& fileManager() const noexcept;
    void setFileManager(FileManagerProviding& files);
    // Plays the chimes outside the graph (default: the system sound player).
    void setFallbackSoundPlayer(SoundPlayer player);
    // How capture slot buffers are made.
    void setRecordingBufferAllocator(AudioPCMBuffer::Allocator allocator);

    // ---- Accessors
    // The path of the recording file ("recording.wav" in the temporary folder).
    std::filesystem::path recordingURL() const override;
    // Beside the recording while it is recorded or transcribed: found at the
    // next launch, it says that run died before it was done with the
    // recording, which is then kept rather than removed.
    std::filesystem::path recordingMarkerURL() const;
    void prepareEngineForOperation();
    std::vector<TranscriptionLanguage> getAvailableLanguages() const;
    std::shared_ptr<TranscriptionEngining> transcriptionEngine() const;
    void shutdown();

    // ---- Recognition engine installation
    // Installs `engine` as handed in from outside; the setting no longer
    // decides until another explicit selection.
    concurrency::Task<void> selectTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine);
    // Makes sure the engine the setting names is installed (unless one was
    // handed in); a replaced engine is stopped.
    concurrency::Task<void> selectConfiguredTranscriptionEngine(std::optional<std::filesystem::path> whisperBinaryPath);
    // A new engine for the current setting; counts it.
    std::shared_ptr<TranscriptionEngining> createTranscriptionEngine(std::optional<std::filesystem::path> whisperBinaryPath);
    std::int64_t transcriptionEngineCreationCount() const noexcept;
    // What a finished run's metadata says (the command-line driver labels
    // its runs the same way).
    static TranscriptionMetadata createTranscriptionMetadata(const std::string& engineID,
                                                             const TranscriptionRequest& request,
                                                             const std::string& whisperModelName,
                                                             std::optional<std::string> sourceAudioFilename);
    // Seconds of audio in the file; 0 (with a warning) when it cannot be read.
    double getAudioDuration(const std::filesystem::path& url) const;
    // The clock the stop chime's pause and bound run on.
    concurrency::Clock& clock() noexcept { return *shared_->clock; }

    // ---- Lifecycle
    void setupAudioPlayEngine();
    void teardownEngine() override;
    void reclaimHardwareImmediately() { teardownEngine(); }
    void stopCapture(bool invalidateStartup) override;
    void handleConfigurationChange();
    // Removes the recording and chunk files runs leave behind; a recording
    // whose run died while recording or transcribing it moves into the log
    // folder instead, as a retained recording named from its modification
    // time, and a warning says where.
    concurrency::Task<void> cleanupOldArtifacts();
    // The delay before captured audio is written: the chime's length, at least 80 ms.
    std::int64_t startRecordingChimeDurationMilliseconds();

    // ---- Speaking
    void stopPlayback() override;
    void finishSpeakJourney(std::optional<std::uint64_t> generation);
    void wirePlayerNodeWithoutTimePitch(AudioFormat format);
    // Returns when the reading is over; never throws. Without a voice the
    // reading fails with "Voice style missing".
    concurrency::Task<void> speak(std::string text, std::optional<VoiceStyle> voice, std::optional<std::string> language,
                                  std::optional<VTraceContext> context);
    void setSpeakVoice(VoiceStyle voice);
    // Creates the synthesiser before the first reading (a failure is logged).
    void prewarmTTS();
    concurrency::Task<void> setupEngineIfNeededAsync();
    // Writes the reading's debug samples to "tts_debug_<stamp>.wav" in the log folder.
    concurrency::Task<void> exportDebugAudioAsync();
    concurrency::Task<void> exportDebugAudioAsync(std::vector<float> samples, std::int64_t sampleRate);
    // Holds `caller` until the current reading is over.
    void awaitJourneyEnd(concurrency::CheckedContinuation<void> caller);
    static constexpr std::int64_t debugAudioMaximumSeconds = AudioEngineReader::debugAudioMaximumSeconds;
    static constexpr std::chrono::seconds playbackCompletionMargin = AudioEngineReader::playbackCompletionMargin;
    static constexpr std::chrono::seconds playbackStartBound = AudioEngineReader::playbackStartBound;

    // ---- The graph parts (fixed)
    SystemAudioEngineProtocol& audioPlayEngine() noexcept { return *shared_->audioPlayEngine; }
    AudioPlayerNodeProtocol& playerNode() noexcept { return *shared_->playerNode; }
    TimePitchUnit& playbackTimePitch() noexcept { return *shared_->playbackTimePitch; }
    AudioDeviceManaging& audioManager() noexcept { return *audioManager_; }
    Config& configuration() noexcept { return *shared_->configuration; }
    const std::shared_ptr<RecordingCaptureGate>& recordingCaptureGate() const noexcept;
    // The running capture session (tests stall its queue).
    const std::shared_ptr<RecordingCaptureSession>& recordingCaptureSession() const noexcept;
    Duration now() const { return shared_->now(); }

private:
    AudioEngineSessionControl& sessionControl() noexcept { return *this; }
    void setupConfigurationObserver();
    // Moves the recording of a run that died into `logs`, then removes the
    // marker; false (with an error line) when either fails.
    static concurrency::Task<bool> keepInterruptedRecording(std::filesystem::path recording,
                                                            std::filesystem::path marker, std::filesystem::path logs);
    void rebuildPlaybackGraphAfterVoiceProcessingToggle();
    void reconnectPlayerForCurrentState();

    std::shared_ptr<AudioDeviceManaging> audioManager_;
    // Declared before the parts, which hold references to it.
    std::unique_ptr<AudioEngineSharedState> shared_;
    std::unique_ptr<AudioEngineRecorder> recorder_;
    std::unique_ptr<AudioEngineTranscriber> transcriber_;
    std::unique_ptr<AudioEngineReader> reader_;
    PermissionRequester permissionRequester_;
    std::int64_t restartCount_ = 0;
    mutable std::mutex configurationObserverLock_;
    AudioObserverToken configurationObserver_;
    // Lets main-actor jobs started by this object notice that it is gone.
    std::shared_ptr<AudioEngine*> self_;
};

} // namespace voxlet
