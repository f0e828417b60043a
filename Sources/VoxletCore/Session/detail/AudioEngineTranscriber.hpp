#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Foundation/VTraceSpan.hpp"
#include "VoxletCore/Foundation/TranscriptionEngineType.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"
#include "VoxletCore/Recognition/TranscriptionEngining.hpp"
#include "VoxletCore/Recognition/TranscriptionRequest.hpp"
#include "VoxletCore/Session/TranscriptionResult.hpp"
#include "VoxletCore/Session/detail/SessionSettings.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

class AudioEngineSessionControl;
class AudioEngineState;
class ShellCommandProviding;
class WhisperPrewarmer;
struct AudioEngineSharedState;

// The recognition side of the voice session: the installed engine and how
// it got there, stop-and-transcribe with its stop chime, retranscription of
// kept recordings and the stop of a running transcription. A journey runs
// with the parameters its call hands in. Main actor, except the whisper
// program's override, which has its own lock.
class VOXLET_CORE_EXPORT AudioEngineTranscriber {
public:
    using TranscriptionCompletion = std::function<void(std::optional<std::string>, std::optional<TranscriptionMetadata>)>;
    using RetranscriptionCompletion = std::function<void(RetranscriptionOutcome)>;
    using TranscribeAction = std::function<concurrency::Task<std::string>(TranscriptionRequest)>;

    // `transcriptionEngine` may be empty: the one the parameters name is
    // then installed on demand.
    AudioEngineTranscriber(AudioEngineSharedState& shared, AudioEngineSessionControl& session,
                           std::shared_ptr<ShellCommandProviding> shellProvider,
                           std::shared_ptr<TranscriptionEngining> transcriptionEngine,
                           std::shared_ptr<WhisperPrewarmer> whisperPrewarmer);
    // A caller still waiting for its transcript hears, once, that there is none.
    ~AudioEngineTranscriber();
    AudioEngineTranscriber(const AudioEngineTranscriber&) = delete;
    AudioEngineTranscriber& operator=(const AudioEngineTranscriber&) = delete;

    // ---- Stop and transcribe
    // Ends the recording and returns what its transcription gave: none when
    // the session was not recording, the recording is missing, the run
    // failed, was stopped or was replaced by a newer one.
    concurrency::Task<TranscriptionResult> stopRecordingAndTranscribe(std::optional<VTraceContext> context,
                                                                      TranscriptionParameters parameters);
    // The same, told through `completion` (exactly once on every path); the
    // task returns once the run has started.
    concurrency::Task<void> stopRecordingAndTranscribe(std::optional<VTraceContext> context,
                                                       TranscriptionParameters parameters,
                                                       TranscriptionCompletion completion);
    concurrency::Task<void> retranscribe(RetranscriptionSource source, std::optional<VTraceContext> context,
                                         TranscriptionParameters parameters, RetranscriptionCompletion completion);
    void stopTranscription();
    // Cancels the running transcription task (the engine is stopped by stopTranscription()).
    void cancelTranscriptionTask();
    // Drops the installed engine; the next run installs the one its parameters name.
    void dropTranscriptionEngine();
    // Bumped by every run, retranscription and stop (wraps around).
    std::uint64_t transcriptionGeneration() const noexcept { return transcriptionGeneration_; }

    // ---- Engine installation
    // Installs `engine` as handed in from outside; the setting no longer
    // decides until another explicit selection.
    concurrency::Task<void> selectTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine);
    // Makes sure the engine the parameters name is installed (unless one
    // was handed in); a replaced engine is stopped.
    concurrency::Task<void> selectConfiguredTranscriptionEngine(TranscriptionParameters parameters);
    // A new engine of the kind the parameters name; counts it.
    std::shared_ptr<TranscriptionEngining> createTranscriptionEngine(const TranscriptionParameters& parameters);
    std::int64_t transcriptionEngineCreationCount() const noexcept { return transcriptionEngineCreationCount_; }
    const std::shared_ptr<TranscriptionEngining>& transcriptionEngine() const noexcept { return transcriptionEngine_; }
    std::vector<TranscriptionLanguage> getAvailableLanguages() const;

    // Replaces recognition altogether while set (the mock mode and tests);
    // empty means the installed engine runs.
    const TranscribeAction& transcribeAction() const noexcept { return transcribeAction_; }
    void setTranscribeAction(TranscribeAction action) { transcribeAction_ = std::move(action); }
    std::optional<std::filesystem::path> whisperBinaryPathOverride() const;
    void setWhisperBinaryPathOverride(std::optional<std::filesystem::path> path);

    // ---- Read-only views
    const std::optional<concurrency::TaskHandle<void>>& currentTranscriptionTask() const noexcept {
        return currentTranscriptionTask_;
    }

    // ---- Shared with the command-line driver
    // What a finished run's metadata says; needs no audio object, so the
    // command-line driver labels its runs the same way.
    static TranscriptionMetadata createTranscriptionMetadata(const std::string& engineID,
                                                             const TranscriptionRequest& request,
                                                             const std::string& whisperModelName,
                                                             std::optional<std::string> sourceAudioFilename);
    // Seconds of audio in the file; 0 (with a warning) when it cannot be read.
    double getAudioDuration(const std::filesystem::path& url) const;

private:
    enum class Installation { none, explicitEngine, configured };

    const AudioEngineState& state() const;
    void setState(AudioEngineState state);

    // Runs the engine on the request and delivers through finishTranscription.
    concurrency::Task<void> runTranscriptionTask(TranscriptionRequest request, TranscriptionParameters parameters,
                                                 VTraceSpan mainSpan, std::uint64_t generation,
                                                 std::shared_ptr<TranscriptionEngining> engineForRequest,
                                                 bool exportsDebugRecording);
    // The run of the transcribe action in place of an engine.
    concurrency::Task<void> runTranscribeAction(TranscriptionRequest request, VTraceSpan mainSpan,
                                                std::uint64_t generation);
    // Calls the pending completion when `generation` is still the current one.
    void finishTranscription(std::optional<std::string> text, std::optional<TranscriptionMetadata> metadata,
                             std::uint64_t generation);
    // The copy "recording_debug_<stamp>.wav" in the log folder while debug
    // logging is `enabled`; its file name, or none.
    concurrency::Task<std::optional<std::string>> exportDebugRecordingAsync(std::filesystem::path url, bool enabled);
    // Ends the capture, plays the stop chime when `soundFeedback` and waits
    // for it; then the graph is torn down (while `generation` is current).
    concurrency::Task<void> stopAndPlayFeedback(std::uint64_t generation, bool soundFeedback);
    // Plays the stop chime through the graph and waits for its end; false
    // when it could not be played there.
    concurrency::Task<bool> playStopChimeThroughGraph(std::uint64_t generation);
    concurrency::Task<void> handleMissingRecording(VTraceSpan mainSpan, TranscriptionCompletion completion);
    static concurrency::Task<void> endRecordingSpan(std::string traceID);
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
    // Starts the run task on the installed engine (none with a transcribe
    // action) and keeps it as the current one.
    void startTranscriptionRun(TranscriptionRequest request, TranscriptionParameters parameters, VTraceSpan mainSpan,
                               std::uint64_t generation, bool exportsDebugRecording);

    AudioEngineSharedState& shared_;
    AudioEngineSessionControl& session_;
    std::shared_ptr<ShellCommandProviding> shellProvider_;
    std::shared_ptr<TranscriptionEngining> transcriptionEngine_;
    Installation transcriptionEngineInstallation_ = Installation::none;
    std::optional<TranscriptionEngineType> configuredEngineType_;
    std::int64_t transcriptionEngineCreationCount_ = 0;
    std::uint64_t transcriptionGeneration_ = 0;
    std::shared_ptr<WhisperPrewarmer> whisperPrewarmer_;
    TranscribeAction transcribeAction_;
    std::optional<concurrency::TaskHandle<void>> currentTranscriptionTask_;
    std::shared_ptr<TranscriptionEngining> activeTranscriptionEngine_;
    std::optional<concurrency::TaskHandle<void>> transcriptionStopTask_;
    TranscriptionCompletion pendingTranscriptionCompletion_;
    std::optional<std::uint64_t> pendingTranscriptionGeneration_;
    mutable std::mutex whisperBinaryPathLock_;
    std::optional<std::filesystem::path> whisperBinaryPathOverride_;
    // Lets main-actor jobs started by this part notice that it is gone.
    std::shared_ptr<AudioEngineTranscriber*> self_;
};

} // namespace voxlet
