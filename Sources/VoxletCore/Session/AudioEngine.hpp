#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Published.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Session/AudioEngineFeedbackCompletion.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceSpan.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Models/VoiceStyle.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"
#include "VoxletCore/Models/TranscriptionEngineType.hpp"
#include "VoxletCore/Recognition/TranscriptionEngining.hpp"
#include "VoxletCore/Recognition/TranscriptionRequest.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {

class AudioConverter;
class AudioFile;
class Config;
class RecordingCaptureGate;
class RecordingCaptureSession;
class RecordingLevelMonitor;
class ShellCommandProviding;
class TTSEngining;
class WhisperPrewarmer;
class SpeakJourneySpans;
class PlaybackTimeline;

// Which node has voice processing: none, the input (echo cancellation) or
// the output (ducking).
enum class VoiceProcessingMode { none, input, output };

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

    concurrency::WillChangePublisher objectWillChange;
};

// The one audio object of the core: the sound-server graph (through
// SystemAudioEngineProtocol), the published state, the microphone recording
// into "recording.wav", the recognition engine and the speaking journey's
// fields. Every member runs on the main actor, except where a comment says
// which lock guards it.
class VOXLET_CORE_EXPORT AudioEngine final : public AudioEngining {
public:
    using Duration = std::chrono::nanoseconds;
    using AudioLevelsHandler = std::function<void(const std::vector<float>&)>;
    using PermissionRequester = std::function<void(std::function<void(bool)>)>;
    using StartEngineAction = std::function<void()>;
    using TranscribeAction = std::function<concurrency::Task<std::string>(TranscriptionRequest)>;
    // Plays a sound file outside the engine graph (the system-sound fallback).
    using SoundPlayer = std::function<void(const std::filesystem::path&)>;

    // What the recording's formats work out to.
    struct RecordingFormatSetup {
        AudioFormat recordFormat;
        AudioFormat tapFormat;
        std::shared_ptr<AudioConverter> converter;
    };

    // None of the arguments has a default; a missing system engine or player
    // node is replaced by the real ones.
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
    concurrency::Task<void> retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                         RetranscriptionCompletion completion) override;
    void stopTranscription() override;
    void setDuckingEnabled(bool enabled, bool forceInputNode) override;
    void requestMicrophonePermission(std::function<void(bool)> completion) override;
    concurrency::Task<void> waitForIdle() override;

    // ---- State
    const AudioEngineState& state() const noexcept { return state_.get(); }
    void setState(AudioEngineState state);
    concurrency::Subscription subscribeState(std::function<void(const AudioEngineState&)> subscriber);
    bool isPlaybackPaused() const noexcept;
    void setPlaybackPaused(bool paused);
    std::int64_t restartCount() const noexcept { return restartCount_; }
    bool isTransitioningHardware() const noexcept { return isTransitioningHardware_; }
    bool isPlayerNodeAttached() const noexcept { return isPlayerNodeAttached_; }
    bool isPlaybackTimePitchAttached() const noexcept { return isPlaybackTimePitchAttached_; }
    bool isPlayerWiredThroughTimePitch() const noexcept { return isPlayerWiredThroughTimePitch_; }
    // Whether voice processing is on: the capture stream asks the sound
    // server for echo cancellation, or the playback stream plays in the
    // "phone" role so other audio is ducked (the mode says which).
    bool isVPIOEnabled() const noexcept { return isVPIOEnabled_; }
    VoiceProcessingMode voiceProcessingMode() const noexcept { return voiceProcessingMode_; }
    bool isRecordingTapInstalled() const noexcept { return isRecordingTapInstalled_; }
    const std::optional<AudioFormat>& currentPlaybackFormat() const noexcept { return currentPlaybackFormat_; }
    std::uint64_t transcriptionGeneration() const noexcept { return transcriptionGeneration_; }
    std::uint64_t recordingGeneration() const noexcept { return recordingGeneration_; }
    std::uint64_t speakGeneration() const noexcept { return speakGeneration_; }
    std::uint64_t prefetchGeneration() const noexcept { return prefetchGeneration_; }

    // ---- Accessors
    // The path of the recording file ("recording.wav" in the temporary folder).
    std::filesystem::path recordingURL() const;
    // Beside the recording while it is recorded or transcribed: found at the
    // next launch, it says that run died before it was done with the
    // recording, which is then kept rather than removed.
    std::filesystem::path recordingMarkerURL() const;
    AudioLevelsHandler audioLevelsHandler() const;
    void setAudioLevelsHandler(AudioLevelsHandler handler);
    std::optional<std::filesystem::path> whisperBinaryPathOverride() const;
    void setWhisperBinaryPathOverride(std::optional<std::filesystem::path> path);
    void prepareEngineForOperation();
    std::vector<TranscriptionLanguage> getAvailableLanguages() const;
    std::shared_ptr<TranscriptionEngining> transcriptionEngine() const { return transcriptionEngine_; }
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
    std::int64_t transcriptionEngineCreationCount() const noexcept { return transcriptionEngineCreationCount_; }

    // ---- Stop and transcribe, shared with retranscription
    // Runs the engine on the request and delivers through finishTranscription.
    concurrency::Task<void> runTranscriptionTask(TranscriptionRequest request, WhisperTranscriptionSettings whisperSettings,
                                                 VTraceSpan mainSpan, std::uint64_t generation,
                                                 std::shared_ptr<TranscriptionEngining> engineForRequest,
                                                 bool exportsDebugRecording);
    // Calls the pending completion when `generation` is still the current one.
    void finishTranscription(std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata,
                             std::uint64_t generation);
    // What a finished run's metadata says; needs no audio object, so the
    // command-line driver labels its runs the same way.
    static TranscriptionMetadata createTranscriptionMetadata(const std::string& engineID,
                                                             const TranscriptionRequest& request,
                                                             const std::string& whisperModelName,
                                                             std::optional<std::string> sourceAudioFilename);
    // The copy "recording_debug_<stamp>.wav" in the log folder while debug
    // logging is on; its file name, or none.
    concurrency::Task<std::optional<std::string>> exportDebugRecordingAsync(std::filesystem::path url);
    // Seconds of audio in the file; 0 (with a warning) when it cannot be read.
    double getAudioDuration(const std::filesystem::path& url) const;
    // The clock the stop chime's pause and bound run on.
    concurrency::Clock& clock() noexcept { return *clock_; }

    // ---- Lifecycle
    void setupAudioPlayEngine();
    void teardownEngine();
    void reclaimHardwareImmediately() { teardownEngine(); }
    void stopCapture(bool invalidateStartup);
    void handleConfigurationChange();
    // Removes the recording and chunk files runs leave behind; a recording
    // whose run died while recording or transcribing it moves into the log
    // folder instead, as a retained recording named from its modification
    // time, and a warning says where.
    concurrency::Task<void> cleanupOldArtifacts();

    // ---- Recording capture
    RecordingFormatSetup setupRecordingFormat();
    void installRecordingTap(AudioFormat tapFormat, AudioFormat recordFormat, std::shared_ptr<AudioConverter> converter,
                             std::shared_ptr<AudioFile> file);
    void flushRecordingConverter();
    // The delay before captured audio is written: the chime's length, at least 80 ms.
    std::int64_t startRecordingChimeDurationMilliseconds();

    // ---- Speaking state
    void stopPlayback();
    void cancelPrefetch();
    void finishSpeakJourney(std::optional<std::uint64_t> generation);
    void applyLivePlaybackRate();
    void resetLivePlaybackRateToIdentity();
    void wirePlayerNodeWithoutTimePitch(AudioFormat format);

    // ---- The speaking journey (Synthesis/AudioEngine+Speaking.cpp)
    // Returns when the reading is over: played, failed, stopped, superseded
    // or abandoned; never throws. Without a voice the reading fails with
    // "Voice style missing".
    concurrency::Task<void> speak(std::string text, std::optional<VoiceStyle> voice, std::optional<std::string> language,
                                  std::optional<VTraceContext> context);
    // Creates the synthesiser before the first reading (a failure is logged).
    void prewarmTTS();
    // Creates the synthesiser once: the models load on the I/O executor
    // behind one shared task, so concurrent callers wait for the same load.
    concurrency::Task<void> setupEngineIfNeededAsync();

    // ---- The chunk pipeline (Synthesis/AudioEngine+ChunkPipeline.cpp)
    void processNextChunk(VoiceStyle voice, VTraceContext context, std::string parentID);
    void handleInferenceSuccess(std::vector<float> wav, VoiceStyle voice, double sampleRate, VTraceContext context,
                                std::string parentID, std::uint64_t generation);
    void handleInferenceError(const std::exception_ptr& failure, VoiceStyle voice, VTraceContext context,
                              std::string parentID, std::uint64_t generation);
    void prefetchNextChunkIfNeeded(VoiceStyle voice);
    using PrefetchedChunkResult = std::optional<std::pair<std::vector<float>, float>>;
    const PrefetchedChunkResult& prefetchedChunkResult() const noexcept { return prefetchedChunkResultStorage; }
    void setPrefetchedChunkResult(PrefetchedChunkResult result) { prefetchedChunkResultStorage = std::move(result); }
    void finishSpeaking(VTraceContext context, std::string parentID);
    void failSpeakJourney(std::string message, VTraceContext context, std::string parentID);
    // Writes the accumulated samples to "tts_debug_<stamp>.wav" in the log folder.
    concurrency::Task<void> exportDebugAudioAsync();
    // The longest stretch of a reading the debug accumulator keeps.
    static constexpr std::int64_t debugAudioMaximumSeconds = 30 * 60;

    // ---- Chunk playback (Synthesis/AudioEngine+ChunkPlayback.cpp)
    bool primePlaybackGraphIfNeeded(double sampleRate);
    void playPCMWithCompletion(std::vector<float> pcmData, VoiceStyle voice, double sampleRate, VTraceContext context,
                               std::string parentID, std::uint64_t generation);
    // How long past its due time (pauses not counted) a chunk's completion
    // may be missing before the output counts as lost. Due times count from
    // the first frame the server reports played.
    static constexpr std::chrono::seconds playbackCompletionMargin{2};
    // How long a reading's first audio may wait to be played (pauses not
    // counted) before the output counts as lost.
    static constexpr std::chrono::seconds playbackStartBound{10};

    // ---- Playback controls (Synthesis/AudioEngine+PlaybackControls.cpp)
    void setSpeakVoice(VoiceStyle voice);

    // ---- Fields open to the application and to the other journeys
    std::function<void(const std::string&)> onEvent;
    std::shared_ptr<TTSEngining> tts;
    std::optional<StartEngineAction> startEngineAction;
    TranscribeAction transcribeAction;
    PermissionRequester permissionRequester;
    // How capture slot buffers are made (tests make it fail).
    AudioPCMBuffer::Allocator recordingBufferAllocator;
    // The fallback player of the start chime (default: the system sound player).
    SoundPlayer fallbackSoundPlayer;
    // Where the recording is written and the chime read (the live file manager).
    FileManagerProviding* fileManager;

    std::optional<concurrency::TaskHandle<void>> currentSpeakTask;
    std::optional<concurrency::CheckedContinuation<void>> speakJourneyContinuation;
    std::optional<concurrency::TaskHandle<void>> currentInferenceTask;
    std::optional<concurrency::TaskHandle<void>> currentPrefetchTask;
    std::optional<concurrency::TaskHandle<void>> currentTranscriptionTask;
    std::optional<concurrency::TaskHandle<void>> startSoundTask;
    std::shared_ptr<AudioEngineFeedbackCompletion> recordingFeedbackCompletion;
    std::vector<std::string> chunkQueue;
    std::int64_t currentChunkIndex = 0;
    std::int64_t totalChunks = 0;
    std::int64_t playbackScheduledThroughIndex = -1;
    std::string activeSpeakTTSLanguage = "en";
    float activeSpeakSynthesisSpeed = 1.0f;
    double activeSpeakPlaySpeed = Constants::Defaults::playSpeed;
    std::optional<VoiceStyle> activeSpeakVoice;
    std::string activeSpeakVoiceID = "M1";
    bool playbackGraphIsPrimed = false;
    std::int64_t prefetchedChunkIndex = -1;
    std::optional<std::pair<std::vector<float>, float>> prefetchedChunkResultStorage;
    std::vector<float> debugAudioAccumulator;
    std::shared_ptr<AudioFile> audioFile;

    // The graph parts (fixed).
    SystemAudioEngineProtocol& audioPlayEngine() noexcept { return *audioPlayEngine_; }
    AudioPlayerNodeProtocol& playerNode() noexcept { return *playerNode_; }
    TimePitchUnit& playbackTimePitch() noexcept { return *playbackTimePitch_; }
    AudioDeviceManaging& audioManager() noexcept { return *audioManager_; }
    Config& configuration() noexcept { return *configuration_; }
    const std::shared_ptr<RecordingCaptureGate>& recordingCaptureGate() const noexcept { return recordingCaptureGate_; }
    RecordingLevelMonitor& recordingLevelMonitor() noexcept { return *recordingLevelMonitor_; }
    // The running capture session (tests stall its queue).
    const std::shared_ptr<RecordingCaptureSession>& recordingCaptureSession() const noexcept {
        return recordingCaptureSession_;
    }
    Duration now() const { return now_(); }

private:
    enum class Installation { none, explicitEngine, configured };
    struct SessionPhase {
        AudioEngineState::Case kind = AudioEngineState::idle;
        bool paused = false;
        std::string message;
        friend bool operator==(const SessionPhase&, const SessionPhase&) = default;
    };
    struct StartChime {
        std::filesystem::path path;
        AudioFormat format;
        std::int64_t frames = 0;
        std::shared_ptr<AudioFile> file;
    };

    void setupConfigurationObserver();
    // The marker of recordingMarkerURL(), written once the recording file
    // exists and removed as soon as the engine is neither recording nor
    // transcribing any more.
    void markRecordingInProgress();
    void clearRecordingMarker();
    // Moves the recording of a run that died into `logs`, then removes the
    // marker; false (with an error line) when either fails.
    static concurrency::Task<bool> keepInterruptedRecording(std::filesystem::path recording,
                                                            std::filesystem::path marker, std::filesystem::path logs);
    void rebuildPlaybackGraphAfterVoiceProcessingToggle();
    void reconnectPlayerForCurrentState();

    concurrency::Task<void> runStartSequence(std::optional<VTraceContext> context);
    concurrency::Task<void> waitForFirstCaptureBufferOrTimeout();
    void logFirstCaptureBufferOutcome(std::int64_t timeoutMilliseconds);
    void wireRecordingStartChimePlayerNode();
    void playStartSoundThroughEngine();
    // Plays the start chime through the system sound player, outside the
    // engine's own playback graph.
    void playStartSoundNSSoundFallback(const std::string& soundName);
    std::optional<StartChime> loadStartRecordingChimeResources();
    void scheduleCaptureWriteUnmute();

    concurrency::Task<void> stopAndPlayFeedback(std::uint64_t generation);
    concurrency::Task<void> handleMissingRecording(VTraceSpan mainSpan, TranscriptionCompletion completion);
    concurrency::Task<void> endRecordingSpan(std::string traceID);
    void playStopSoundFallback();
    // Installs `completion` as the one that may still deliver; the one it
    // replaces is told that its run produced nothing.
    void installPendingTranscriptionCompletion(TranscriptionCompletion completion, std::uint64_t generation);
    concurrency::Task<void> replaceTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine,
                                                       Installation installation,
                                                       std::optional<TranscriptionEngineType> type);
    static bool isSameTranscriptionEngine(const std::shared_ptr<TranscriptionEngining>& a,
                                          const std::shared_ptr<TranscriptionEngining>& b);
    std::optional<std::filesystem::path> resolvedRecordingURL(const RetranscriptionSource& source);
    // The request and the Whisper settings of a run on `recording`, from the
    // settings of the moment.
    WhisperTranscriptionConfig transcriptionRunConfig(const std::filesystem::path& recording);
    // Starts the run task on the installed engine (none with a transcribe
    // action) and keeps it as the current one.
    void startTranscriptionRun(WhisperTranscriptionConfig run, VTraceSpan mainSpan, std::uint64_t generation,
                               bool exportsDebugRecording);

    std::shared_ptr<AudioDeviceManaging> audioManager_;
    std::shared_ptr<Config> configuration_;
    std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine_;
    std::shared_ptr<AudioPlayerNodeProtocol> playerNode_;
    std::shared_ptr<TimePitchUnit> playbackTimePitch_;
    bool isPlaybackTimePitchAttached_ = false;
    bool isPlayerWiredThroughTimePitch_ = false;
    std::shared_ptr<ShellCommandProviding> shellProvider_;
    std::shared_ptr<TranscriptionEngining> transcriptionEngine_;
    Installation transcriptionEngineInstallation_ = Installation::none;
    std::optional<TranscriptionEngineType> configuredEngineType_;
    std::int64_t transcriptionEngineCreationCount_ = 0;
    std::shared_ptr<concurrency::Clock> clock_;
    AudioNowPlayingHandling audioSession_;
    std::shared_ptr<WhisperPrewarmer> whisperPrewarmer_;
    std::int64_t restartCount_ = 0;
    std::function<Duration()> now_;
    concurrency::Published<AudioEngineState> state_;
    SessionPhase sessionPhase_;
    bool isTransitioningHardware_ = false;
    bool isPlayerNodeAttached_ = false;
    bool isVPIOEnabled_ = false;
    VoiceProcessingMode voiceProcessingMode_ = VoiceProcessingMode::none;
    bool isRecordingTapInstalled_ = false;
    std::optional<AudioFormat> currentPlaybackFormat_;
    mutable std::mutex configurationObserverLock_;
    AudioObserverToken configurationObserver_;
    std::uint64_t prefetchGeneration_ = 0;
    std::shared_ptr<TranscriptionEngining> activeTranscriptionEngine_;
    std::optional<concurrency::TaskHandle<void>> transcriptionStopTask_;
    TranscriptionCompletion pendingTranscriptionCompletion_;
    std::optional<std::uint64_t> pendingTranscriptionGeneration_;
    std::uint64_t transcriptionGeneration_ = 0;
    std::shared_ptr<RecordingCaptureGate> recordingCaptureGate_;
    std::uint64_t recordingGeneration_ = 0;
    bool recordingMarked_ = false;
    mutable std::mutex whisperBinaryPathLock_;
    std::optional<std::filesystem::path> whisperBinaryPathOverride_;
    std::uint64_t speakGeneration_ = 0;
    std::shared_ptr<AudioConverter> recordingConverter_;
    std::shared_ptr<RecordingCaptureSession> recordingCaptureSession_;
    std::shared_ptr<RecordingLevelMonitor> recordingLevelMonitor_;
    // Lets main-actor jobs started by this object notice that it is gone.
    std::shared_ptr<AudioEngine*> self_;

    // ---- The speaking side's own parts
    concurrency::Task<void> runSpeakJourney(std::string text, std::string language, float synthesisSpeed,
                                            VTraceContext context, std::shared_ptr<SpeakJourneySpans> spans,
                                            std::uint64_t generation);
    concurrency::Task<void> runSpeakJourneySteps(const std::string& text, const std::string& language,
                                                 float synthesisSpeed, const VTraceContext& context,
                                                 const std::shared_ptr<SpeakJourneySpans>& spans,
                                                 std::uint64_t generation);
    // A step of the current reading found `state` no longer speaking: the
    // caller is released and every later step of the reading is stale.
    void abandonSpeakJourney(std::uint64_t generation);
    // Ends the open spans of the current reading with an error.
    void closeSpeakJourneySpans();
    void endSpeakSpan(const VTraceContext& context, const std::string& parentID, VTraceSpan::SpanStatus status);
    // Switches output ducking off and tells Now Playing the reading stopped.
    void releaseSpeakingSession();
    // Sends Now Playing no title and `state`, from a task of its own, while
    // interruption is on.
    void reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState state);
    void startInferenceTask(VoiceStyle voice, std::string chunk, VTraceContext context, std::string parentID,
                            std::uint64_t generation, std::int64_t chunkIndex);
    void appendDebugAudio(const std::vector<float>& samples, double sampleRate);
    concurrency::Task<void> exportDebugAudioAsync(std::vector<float> samples, std::int64_t sampleRate);
    std::filesystem::path nextDebugAudioFile();
    std::vector<float> shapeChunk(std::vector<float> samples, std::int64_t chunkIndex, double sampleRate) const;
    void scheduleChunkPlayback(std::vector<float> playbackPCM, std::int64_t chunkIndex, VoiceStyle voice,
                               double sampleRate, VTraceContext context, std::string parentID, std::uint64_t generation);
    concurrency::Task<void> handleChunkPlaybackFinished(std::int64_t finishedChunkIndex, VoiceStyle voice,
                                                        double sampleRate, VTraceContext context, std::string parentID,
                                                        std::uint64_t generation);
    concurrency::Task<std::optional<std::vector<float>>> preparePrefetchedSuccessorPCMIfReady(std::int64_t afterChunkIndex,
                                                                                              double sampleRate,
                                                                                              std::uint64_t generation);
    concurrency::Task<void> waitForRunningPrefetch(std::uint64_t generation);
    bool scheduleSilentPlaybackPreroll(AudioFormat format, double sampleRate);
    bool ensurePlaybackGraphReady(AudioFormat format);
    std::shared_ptr<const AudioPCMBuffer> createPCMBuffer(const std::vector<float>& samples, AudioFormat format);
    void applySpeakVoice(VoiceStyle voice);
    // The completion watchdog: the timeline of what the player has been
    // given, re-armed whenever the player starts, pauses, changes rate,
    // reports its first frame played or reports a chunk heard.
    void notePlaybackQueued(const AudioPCMBuffer& buffer, std::optional<std::uint64_t> completionToken);
    void notePlaybackHeard(std::uint64_t completionToken);
    void notePlaybackStarted(const std::shared_ptr<PlaybackTimeline>& timeline);
    void notePlaybackTimelineChange();
    bool isPlaybackMeantToAdvance() const;
    void cancelPlaybackWatchdog();
    void armPlaybackWatchdog();
    void handleOverduePlayback(std::uint64_t generation, bool neverStarted);

    std::optional<concurrency::TaskHandle<std::shared_ptr<TTSEngining>>> ttsLoadTask_;
    std::optional<concurrency::TaskHandle<void>> prewarmTask_;
    std::shared_ptr<SpeakJourneySpans> speakJourneySpans_;
    std::shared_ptr<PlaybackTimeline> playbackTimeline_;
    std::optional<concurrency::TaskHandle<void>> playbackWatchdogTask_;
    std::uint64_t nextPlaybackCompletionToken_ = 0;
    bool debugAudioAccumulatorCapped_ = false;
    std::string lastDebugAudioStamp_;
    int debugAudioStampRepeat_ = 0;
};

} // namespace voxlet
