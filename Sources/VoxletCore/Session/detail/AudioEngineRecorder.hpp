#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Session/detail/SessionSettings.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

class AudioConverter;
class AudioEngineSessionControl;
class AudioEngineState;
class AudioFile;
class RecordingCaptureGate;
class RecordingCaptureSession;
class RecordingLevelMonitor;
struct AudioEngineSharedState;

// The recording side of the voice session: the microphone capture into
// "recording.wav" through the capture gate, the input levels for the
// overlay, the start chime and the marker of a recording in progress.
// Main actor.
class VOXLET_CORE_EXPORT AudioEngineRecorder {
public:
    using AudioLevelsHandler = std::function<void(const std::vector<float>&)>;

    // What the recording's formats work out to.
    struct RecordingFormatSetup {
        AudioFormat recordFormat;
        AudioFormat tapFormat;
        std::shared_ptr<AudioConverter> converter;
    };

    AudioEngineRecorder(AudioEngineSharedState& shared, AudioEngineSessionControl& session);
    // A capture still running would write into a file being let go: the tap
    // comes off and the capture queue is drained first.
    ~AudioEngineRecorder();
    AudioEngineRecorder(const AudioEngineRecorder&) = delete;
    AudioEngineRecorder& operator=(const AudioEngineRecorder&) = delete;

    concurrency::Task<void> startRecording(std::optional<VTraceContext> context, RecordingParameters parameters);
    // Ends the capture; `invalidateStartup` makes a start still under way stale.
    void stopCapture(bool invalidateStartup);
    // After the system stopped the engine during a recording: the tap goes
    // back on the same file, or the recording fails.
    void restartCaptureAfterConfigurationChange();
    // The marker goes as soon as the session is neither recording nor
    // transcribing any more.
    void noteStateChanged(const AudioEngineState& state);

    // The path of the recording file ("recording.wav" in the temporary folder).
    std::filesystem::path recordingURL() const;
    // Beside the recording while it is recorded or transcribed: found at the
    // next launch, it says that run died before it was done with the
    // recording, which is then kept rather than removed.
    std::filesystem::path recordingMarkerURL() const;
    // The delay before captured audio is written: the chime's length, at least 80 ms.
    std::int64_t startRecordingChimeDurationMilliseconds(const RecordingParameters& parameters);

    AudioLevelsHandler audioLevelsHandler() const;
    void setAudioLevelsHandler(AudioLevelsHandler handler);
    // How capture slot buffers are made (tests make it fail).
    void setRecordingBufferAllocator(AudioPCMBuffer::Allocator allocator);

    // ---- Read-only views
    // Bumped once per accepted start and by every invalidating stop (wraps around).
    std::uint64_t recordingGeneration() const noexcept { return recordingGeneration_; }
    const std::shared_ptr<RecordingCaptureGate>& recordingCaptureGate() const noexcept { return recordingCaptureGate_; }
    // The running capture session (tests stall its queue).
    const std::shared_ptr<RecordingCaptureSession>& recordingCaptureSession() const noexcept {
        return recordingCaptureSession_;
    }
    RecordingLevelMonitor& recordingLevelMonitor() const noexcept { return *recordingLevelMonitor_; }
    // The file being recorded, while a recording runs.
    const std::shared_ptr<AudioFile>& audioFile() const noexcept { return audioFile_; }
    // The delayed unmute of the capture after the start chime.
    const std::optional<concurrency::TaskHandle<void>>& startSoundTask() const noexcept { return startSoundTask_; }

private:
    struct StartChime {
        std::filesystem::path path;
        AudioFormat format;
        std::int64_t frames = 0;
        std::shared_ptr<AudioFile> file;
    };

    const AudioEngineState& state() const;
    void setState(AudioEngineState state);

    RecordingFormatSetup setupRecordingFormat();
    void installRecordingTap(AudioFormat tapFormat, AudioFormat recordFormat, std::shared_ptr<AudioConverter> converter,
                             std::shared_ptr<AudioFile> file);
    void flushRecordingConverter();
    // The marker of recordingMarkerURL(), written once the recording file
    // exists and removed as soon as the engine is neither recording nor
    // transcribing any more.
    void markRecordingInProgress();
    void clearRecordingMarker();
    concurrency::Task<void> waitForFirstCaptureBufferOrTimeout();
    void logFirstCaptureBufferOutcome(std::int64_t timeoutMilliseconds);
    void wireRecordingStartChimePlayerNode(const RecordingParameters& parameters);
    void playStartSoundThroughEngine(const RecordingParameters& parameters);
    // Plays the start chime through the system sound player, outside the
    // engine's own playback graph.
    void playStartSoundNSSoundFallback(const std::string& soundName);
    std::optional<StartChime> loadStartRecordingChimeResources(const RecordingParameters& parameters);
    void scheduleCaptureWriteUnmute(const RecordingParameters& parameters);

    AudioEngineSharedState& shared_;
    AudioEngineSessionControl& session_;
    AudioPCMBuffer::Allocator recordingBufferAllocator_;
    std::shared_ptr<RecordingCaptureGate> recordingCaptureGate_;
    std::shared_ptr<RecordingLevelMonitor> recordingLevelMonitor_;
    std::shared_ptr<AudioConverter> recordingConverter_;
    std::shared_ptr<RecordingCaptureSession> recordingCaptureSession_;
    std::shared_ptr<AudioFile> audioFile_;
    std::optional<concurrency::TaskHandle<void>> startSoundTask_;
    std::uint64_t recordingGeneration_ = 0;
    bool recordingMarked_ = false;
};

} // namespace voxlet
