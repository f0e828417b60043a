#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/CheckedContinuation.hpp"
#include "Concurrency/Clock.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Models/VoiceStyle.hpp"
#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/detail/AudioEngineFeedbackCompletion.hpp"
#include "VoxletCore/Session/detail/AudioEngineReader.hpp"
#include "VoxletCore/Session/detail/AudioEngineRecorder.hpp"
#include "VoxletCore/Session/detail/AudioEngineTranscriber.hpp"
#include "VoxletCore/Session/detail/PlaybackGraph.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

class FileManagerProviding;

// The inside of an AudioEngine, for tests and benchmarks only: its parts,
// the graph's wiring, the generation counters, the seams a test hands in
// and the steps a journey is made of. The program reaches the engine
// through its own header alone.
class VOXLET_CORE_EXPORT AudioEngineTesting {
public:
    explicit AudioEngineTesting(AudioEngine& engine) noexcept;

    // ---- The parts
    AudioEngineRecorder& recorder() const noexcept;
    AudioEngineTranscriber& transcriber() const noexcept;
    AudioEngineReader& reader() const noexcept;

    // ---- State
    void setState(AudioEngineState state) const;
    bool isPlaybackPaused() const noexcept;
    void setPlaybackPaused(bool paused) const;
    std::int64_t restartCount() const noexcept;
    bool isTransitioningHardware() const noexcept;
    bool isPlayerNodeAttached() const noexcept;
    bool isPlaybackTimePitchAttached() const noexcept;
    bool isPlayerWiredThroughTimePitch() const noexcept;
    // Whether voice processing is on: the capture stream asks the sound
    // server for echo cancellation, or the playback stream plays in the
    // "phone" role so other audio is ducked (the mode says which).
    bool isVPIOEnabled() const noexcept;
    VoiceProcessingMode voiceProcessingMode() const noexcept;
    bool isRecordingTapInstalled() const noexcept;
    const std::optional<AudioFormat>& currentPlaybackFormat() const noexcept;
    std::uint64_t transcriptionGeneration() const noexcept;
    std::uint64_t recordingGeneration() const noexcept;
    std::uint64_t speakGeneration() const noexcept;
    std::uint64_t prefetchGeneration() const noexcept;
    // The stop chime's completion while the transcriber waits for it.
    const std::shared_ptr<AudioEngineFeedbackCompletion>& recordingFeedbackCompletion() const noexcept;

    // ---- Seams
    // Asks whether the microphone may be recorded (default: the sound
    // server, or yes at once in a test run).
    void setPermissionRequester(AudioEngine::PermissionRequester requester) const;
    // Where the recording is written and the chimes read (default: the live file manager).
    FileManagerProviding& fileManager() const noexcept;
    void setFileManager(FileManagerProviding& files) const;
    // Plays the chimes outside the graph (default: the system sound player).
    void setFallbackSoundPlayer(AudioEngine::SoundPlayer player) const;
    // How capture slot buffers are made.
    void setRecordingBufferAllocator(AudioPCMBuffer::Allocator allocator) const;
    // The synthesiser in use; none until one is loaded or handed in.
    const std::shared_ptr<TTSEngining>& tts() const noexcept;
    // Hands in a synthesiser; none means the next reading loads its own.
    void setTTS(std::shared_ptr<TTSEngining> tts) const;
    // Replaces recognition while set; empty means the installed engine runs.
    const AudioEngine::TranscribeAction& transcribeAction() const noexcept;
    void setTranscribeAction(AudioEngine::TranscribeAction action) const;
    std::optional<std::filesystem::path> whisperBinaryPathOverride() const;
    void setWhisperBinaryPathOverride(std::optional<std::filesystem::path> path) const;

    // ---- Recording
    // Beside the recording while it is recorded or transcribed.
    std::filesystem::path recordingMarkerURL() const;
    // The delay before captured audio is written: the chime's length, at least 80 ms.
    std::int64_t startRecordingChimeDurationMilliseconds() const;

    // ---- Recognition
    std::vector<TranscriptionLanguage> getAvailableLanguages() const;
    std::shared_ptr<TranscriptionEngining> transcriptionEngine() const;
    // Installs `engine` as handed in from outside; the setting no longer
    // decides until another explicit selection.
    concurrency::Task<void> selectTranscriptionEngine(std::shared_ptr<TranscriptionEngining> engine) const;
    // Makes sure the engine the setting names is installed (unless one was
    // handed in); a replaced engine is stopped.
    concurrency::Task<void> selectConfiguredTranscriptionEngine(
        std::optional<std::filesystem::path> whisperBinaryPath) const;
    // A new engine for the current setting; counts it.
    std::shared_ptr<TranscriptionEngining> createTranscriptionEngine(
        std::optional<std::filesystem::path> whisperBinaryPath) const;
    std::int64_t transcriptionEngineCreationCount() const noexcept;
    // Seconds of audio in the file; 0 (with a warning) when it cannot be read.
    double getAudioDuration(const std::filesystem::path& url) const;

    // ---- The graph and the lifecycle
    void prepareEngineForOperation() const;
    void setupAudioPlayEngine() const;
    void handleConfigurationChange() const;
    void reclaimHardwareImmediately() const;
    void wirePlayerNodeWithoutTimePitch(AudioFormat format) const;
    SystemAudioEngineProtocol& audioPlayEngine() const noexcept;
    AudioPlayerNodeProtocol& playerNode() const noexcept;
    TimePitchUnit& playbackTimePitch() const noexcept;
    AudioDeviceManaging& audioManager() const noexcept;
    Config& configuration() const noexcept;
    // The clock the stop chime's pause and bound run on.
    concurrency::Clock& clock() const noexcept;

    // ---- Speaking
    // Returns when the reading is over; never throws. Without a voice the
    // reading fails with "Voice style missing".
    concurrency::Task<void> speak(std::string text, std::optional<VoiceStyle> voice,
                                  std::optional<std::string> language, std::optional<VTraceContext> context) const;
    void setSpeakVoice(VoiceStyle voice) const;
    void stopPlayback() const;
    void finishSpeakJourney(std::optional<std::uint64_t> generation) const;
    concurrency::Task<void> setupEngineIfNeededAsync() const;
    // Writes the reading's debug samples to "tts_debug_<stamp>.wav" in the log folder.
    concurrency::Task<void> exportDebugAudioAsync() const;
    concurrency::Task<void> exportDebugAudioAsync(std::vector<float> samples, std::int64_t sampleRate) const;
    // Holds `caller` until the current reading is over.
    void awaitJourneyEnd(concurrency::CheckedContinuation<void> caller) const;
    static constexpr std::int64_t debugAudioMaximumSeconds = AudioEngineReader::debugAudioMaximumSeconds;
    static constexpr std::chrono::seconds playbackCompletionMargin = AudioEngineReader::playbackCompletionMargin;
    static constexpr std::chrono::seconds playbackStartBound = AudioEngineReader::playbackStartBound;

private:
    AudioEngine::Private& d_;
};

// The inside of `engine`, as a test sees it.
inline AudioEngineTesting inside(AudioEngine& engine) noexcept { return AudioEngineTesting(engine); }

} // namespace voxlet
