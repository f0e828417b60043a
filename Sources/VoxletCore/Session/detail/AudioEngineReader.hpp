#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Foundation/VTraceSpan.hpp"
#include "VoxletCore/Models/VoiceStyle.hpp"
#include "VoxletCore/Session/detail/SessionSettings.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {

class AudioEngineSessionControl;
class AudioEngineState;
class PlaybackTimeline;
class SpeakJourneySpans;
class TTSEngining;
struct AudioEngineSharedState;

// The reading side of the voice session: the speaking journey from the
// text to its chunks, their synthesis (with the prefetch of the next one),
// their playback through the time-pitch unit with the completion watchdog,
// and the controls (pause, resume, speed, voice). A reading runs with the
// parameters its call hands in. Main actor.
class VOXLET_CORE_EXPORT AudioEngineReader {
public:
    using Duration = std::chrono::nanoseconds;

    // `tts` may be empty: the first reading (or prewarmTTS()) then loads the
    // synthesiser from the models folder.
    AudioEngineReader(AudioEngineSharedState& shared, AudioEngineSessionControl& session,
                      std::shared_ptr<TTSEngining> tts);
    // Work still under way notices, once it resumes, that the reader is
    // gone; a caller still waiting for its reading returns now.
    ~AudioEngineReader();
    AudioEngineReader(const AudioEngineReader&) = delete;
    AudioEngineReader& operator=(const AudioEngineReader&) = delete;

    // ---- The speaking journey
    // Reads `text` with the voice `parameters.voiceID` names.
    concurrency::Task<void> speak(std::string text, SpeakParameters parameters, std::optional<VTraceContext> context);
    // Returns when the reading is over: played, failed, stopped, superseded
    // or abandoned; never throws. Without a voice the reading fails with
    // "Voice style missing".
    concurrency::Task<void> speak(std::string text, std::optional<VoiceStyle> voice, SpeakParameters parameters,
                                  std::optional<VTraceContext> context);
    // The reading's share of the session's stop: a new generation, every
    // synthesis cancelled, the waiting caller released, the spans closed.
    void stopSpeaking();
    // The same tasks cancelled again at shutdown.
    void cancelSpeakingTasks();
    // Holds `caller` until the current reading is over (speak's own wait).
    void awaitJourneyEnd(concurrency::CheckedContinuation<void> caller);
    void finishSpeakJourney(std::optional<std::uint64_t> generation);

    // ---- Playback
    void stopPlayback();
    void cancelPrefetch();
    void applyLivePlaybackRate();

    // ---- Controls
    void pausePlayback();
    void resumePlayback();
    void setPlaySpeed(double speed);
    void setSpeakVoice(std::string id);
    void setSpeakVoice(VoiceStyle voice);

    // ---- The synthesiser
    // Creates the synthesiser before the first reading (a failure is logged).
    void prewarmTTS();
    // Creates the synthesiser once: the models load on the I/O executor
    // behind one shared task, so concurrent callers wait for the same load.
    concurrency::Task<void> setupEngineIfNeededAsync();
    // The synthesiser in use; none until one is loaded or handed in.
    const std::shared_ptr<TTSEngining>& tts() const noexcept { return tts_; }
    // Hands in a synthesiser; none means the next reading loads its own.
    void setTTS(std::shared_ptr<TTSEngining> tts) { tts_ = std::move(tts); }

    // ---- The debug recording of a reading
    // Writes the accumulated samples to "tts_debug_<stamp>.wav" in the log folder.
    concurrency::Task<void> exportDebugAudioAsync();
    // Writes `samples` at `sampleRate` to the next such file.
    concurrency::Task<void> exportDebugAudioAsync(std::vector<float> samples, std::int64_t sampleRate);
    // The longest stretch of a reading the debug accumulator keeps.
    static constexpr std::int64_t debugAudioMaximumSeconds = 30 * 60;

    // How long past its due time (pauses not counted) a chunk's completion
    // may be missing before the output counts as lost. Due times count from
    // the first frame the server reports played.
    static constexpr std::chrono::seconds playbackCompletionMargin{2};
    // How long a reading's first audio may wait to be played (pauses not
    // counted) before the output counts as lost.
    static constexpr std::chrono::seconds playbackStartBound{10};

    // ---- Read-only views of the journey
    // Bumped by every reading and every stop (wraps around).
    std::uint64_t speakGeneration() const noexcept { return speakGeneration_; }
    // Bumped whenever a prefetch is dropped (wraps around).
    std::uint64_t prefetchGeneration() const noexcept { return prefetchGeneration_; }
    const std::vector<std::string>& chunkQueue() const noexcept { return chunkQueue_; }
    // Replaces the chunks still to be read (readings fill it themselves; a
    // test of the stop paths starts from one).
    void setChunkQueue(std::vector<std::string> chunks) { chunkQueue_ = std::move(chunks); }
    std::int64_t currentChunkIndex() const noexcept { return currentChunkIndex_; }
    const std::string& activeSpeakVoiceID() const noexcept { return activeSpeakVoiceID_; }
    const std::optional<VoiceStyle>& activeSpeakVoice() const noexcept { return activeSpeakVoice_; }
    double activeSpeakPlaySpeed() const noexcept { return activeSpeakPlaySpeed_; }
    float activeSpeakSynthesisSpeed() const noexcept { return activeSpeakSynthesisSpeed_; }
    const std::vector<float>& debugAudioAccumulator() const noexcept { return debugAudioAccumulator_; }
    const std::optional<concurrency::TaskHandle<void>>& currentPrefetchTask() const noexcept {
        return currentPrefetchTask_;
    }
    const std::optional<concurrency::CheckedContinuation<void>>& speakJourneyContinuation() const noexcept {
        return speakJourneyContinuation_;
    }

private:
    const AudioEngineState& state() const;
    void setState(AudioEngineState state);
    bool isPlaybackPaused() const noexcept;
    void setPlaybackPaused(bool paused);

    // One reading, as its steps see it.
    struct SpeakJourney {
        std::string text;
        SpeakParameters parameters;
        float synthesisSpeed = 1.0f;
        VTraceContext context;
        std::shared_ptr<SpeakJourneySpans> spans;
        std::uint64_t generation = 0;
    };
    // Whether the reader is still there and still on `journey`; if not, the
    // journey's open spans end with an error.
    static bool isStillReading(const std::weak_ptr<AudioEngineReader*>& weak, const SpeakJourney& journey);
    concurrency::Task<void> runSpeakJourney(SpeakJourney journey);
    concurrency::Task<void> runSpeakJourneySteps(const SpeakJourney& journey);
    // The graph made ready for speech; a pause that came in meanwhile survives it.
    void prepareSpeakingGraph();
    // The text as chunks, made off the main actor; none when the journey ended meanwhile.
    concurrency::Task<std::optional<std::vector<std::string>>> prepareChunks(const SpeakJourney& journey);
    // Now Playing hears of the reading and other audio is ducked (with
    // interruption on); false when the journey ended meanwhile.
    concurrency::Task<bool> announceReading(const SpeakJourney& journey);
    // The synthesiser loaded; false when the journey ended or failed.
    concurrency::Task<bool> setUpSynthesiser(const SpeakJourney& journey);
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

    // The chunk pipeline
    void processNextChunk(VoiceStyle voice, VTraceContext context, std::string parentID);
    void startInferenceTask(VoiceStyle voice, std::string chunk, VTraceContext context, std::string parentID,
                            std::uint64_t generation, std::int64_t chunkIndex);
    void handleInferenceSuccess(std::vector<float> wav, VoiceStyle voice, double sampleRate, VTraceContext context,
                                std::string parentID, std::uint64_t generation);
    void handleInferenceError(const std::exception_ptr& failure, VoiceStyle voice, VTraceContext context,
                              std::string parentID, std::uint64_t generation);
    void prefetchNextChunkIfNeeded(VoiceStyle voice);
    void finishSpeaking(VTraceContext context, std::string parentID);
    void failSpeakJourney(std::string message, VTraceContext context, std::string parentID);
    void appendDebugAudio(const std::vector<float>& samples, double sampleRate);
    std::filesystem::path nextDebugAudioFile();

    // Chunk playback
    bool primePlaybackGraphIfNeeded(double sampleRate);
    void playPCMWithCompletion(std::vector<float> pcmData, VoiceStyle voice, double sampleRate, VTraceContext context,
                               std::string parentID, std::uint64_t generation);
    std::vector<float> shapeChunk(std::vector<float> samples, std::int64_t chunkIndex, double sampleRate) const;
    void scheduleChunkPlayback(std::vector<float> playbackPCM, std::int64_t chunkIndex, VoiceStyle voice,
                               double sampleRate, VTraceContext context, std::string parentID, std::uint64_t generation);
    void queueSuccessorWhenReady(std::int64_t chunkIndex, VoiceStyle voice, double sampleRate, VTraceContext context,
                                 std::string parentID, std::uint64_t generation);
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
    // A chunk queued behind the one playing, as a new voice may still take
    // it back unheard and make it again.
    struct QueuedChunk {
        std::int64_t index = 0;
        std::shared_ptr<const AudioPCMBuffer> buffer;
        std::uint64_t token = 0;
        double seconds = 0;
        double sampleRate = 0;
        VTraceContext context;
        std::string parentID;
        VTraceSpan span;
        std::uint64_t generation = 0;
    };
    // The chunk queued last, taken back from the player when it has not
    // been heard and the chunk before it plays on long enough for it to be
    // made again (at the pace synthesis last showed).
    std::optional<QueuedChunk> takeBackQueuedChunk();
    void noteSynthesisPace(std::chrono::steady_clock::duration took, double audioSeconds);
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

    AudioEngineSharedState& shared_;
    AudioEngineSessionControl& session_;
    std::shared_ptr<TTSEngining> tts_;
    // The parameters of the current (or last) reading.
    SpeakParameters journey_;
    std::uint64_t speakGeneration_ = 0;
    std::uint64_t prefetchGeneration_ = 0;

    std::optional<concurrency::TaskHandle<void>> currentSpeakTask_;
    std::optional<concurrency::CheckedContinuation<void>> speakJourneyContinuation_;
    std::optional<concurrency::TaskHandle<void>> currentInferenceTask_;
    std::optional<concurrency::TaskHandle<void>> currentPrefetchTask_;
    std::vector<std::string> chunkQueue_;
    std::int64_t currentChunkIndex_ = 0;
    std::int64_t totalChunks_ = 0;
    std::int64_t playbackScheduledThroughIndex_ = -1;
    std::string activeSpeakTTSLanguage_ = "en";
    float activeSpeakSynthesisSpeed_ = 1.0f;
    double activeSpeakPlaySpeed_ = Constants::Defaults::playSpeed;
    std::optional<VoiceStyle> activeSpeakVoice_;
    std::string activeSpeakVoiceID_ = "M1";
    bool playbackGraphIsPrimed_ = false;
    std::int64_t prefetchedChunkIndex_ = -1;
    std::optional<std::pair<std::vector<float>, float>> prefetchedChunkResult_;
    std::vector<float> debugAudioAccumulator_;
    bool debugAudioAccumulatorCapped_ = false;
    std::string lastDebugAudioStamp_;
    int debugAudioStampRepeat_ = 0;

    std::optional<concurrency::TaskHandle<std::shared_ptr<TTSEngining>>> ttsLoadTask_;
    std::optional<concurrency::TaskHandle<void>> prewarmTask_;
    std::shared_ptr<SpeakJourneySpans> speakJourneySpans_;
    std::shared_ptr<PlaybackTimeline> playbackTimeline_;
    std::optional<concurrency::TaskHandle<void>> playbackWatchdogTask_;
    std::uint64_t nextPlaybackCompletionToken_ = 0;
    // The last two chunks queued, the later one last.
    std::deque<QueuedChunk> recentChunks_;
    // Seconds of synthesis per second of speech, as last measured.
    double synthesisSecondsPerSecond_ = 1.0;
    // Lets main-actor jobs started by this part notice that it is gone.
    std::shared_ptr<AudioEngineReader*> self_;
};

} // namespace voxlet
