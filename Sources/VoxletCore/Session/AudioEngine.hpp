#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Published.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Foundation/TranscriptionMetadata.hpp"
#include "VoxletCore/Foundation/VTraceContext.hpp"
#include "VoxletCore/Recognition/RetranscriptionOutcome.hpp"
#include "VoxletCore/Recognition/TranscriptionEngining.hpp"
#include "VoxletCore/Recognition/TranscriptionRequest.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"
#include "VoxletCore/Session/TranscriptionResult.hpp"

#include <filesystem>
#include <functional>
#include <memory>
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
// parts (the recorder, the transcriber and the reader) and the state they
// share (the sound-server graph, the published state), which it owns. Each
// journey (a recording, a transcription, a reading) takes its parameters
// from the settings once, when it starts. What only tests and benchmarks
// reach lies behind AudioEngineTesting. Main actor.
class VOXLET_CORE_EXPORT AudioEngine final : public AudioEngining {
public:
    // Receives the input levels of a recording, for the overlay.
    using AudioLevelsHandler = std::function<void(const std::vector<float>&)>;
    // Asks whether the microphone may be recorded.
    using PermissionRequester = std::function<void(std::function<void(bool)>)>;
    // Replaces recognition while set (the mock mode).
    using TranscribeAction = std::function<concurrency::Task<std::string>(TranscriptionRequest)>;
    // Plays a sound file outside the engine graph (the system-sound fallback).
    using SoundPlayer = std::function<void(const std::filesystem::path&)>;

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

    // ---- State
    const AudioEngineState& state() const noexcept;
    concurrency::Subscription subscribeState(std::function<void(const AudioEngineState&)> subscriber);

    // ---- What the application sets
    // Receives "sound_start" and "sound_stop".
    const std::function<void(const std::string&)>& onEvent() const noexcept;
    void setOnEvent(std::function<void(const std::string&)> handler);
    AudioLevelsHandler audioLevelsHandler() const;
    void setAudioLevelsHandler(AudioLevelsHandler handler);

    // ---- Lifecycle
    // Creates the synthesiser before the first reading (a failure is logged).
    void prewarmTTS();
    void teardownEngine();
    // Ends the capture; `invalidateStartup` makes a start still under way stale.
    void stopCapture(bool invalidateStartup);
    // Removes the recording and chunk files runs leave behind; a recording
    // whose run died while recording or transcribing it moves into the log
    // folder instead, as a retained recording named from its modification
    // time, and a warning says where. Answers where that recording now is,
    // when one was kept.
    concurrency::Task<std::optional<std::filesystem::path>> cleanupOldArtifacts();
    void shutdown();
    // The path of the recording file ("recording.wav" in the temporary folder).
    std::filesystem::path recordingURL() const;

    // ---- Diagnostics (the recording tool and the benchmarks)
    const std::shared_ptr<RecordingCaptureGate>& recordingCaptureGate() const noexcept;
    // The running capture session.
    const std::shared_ptr<RecordingCaptureSession>& recordingCaptureSession() const noexcept;

    // What a finished run's metadata says (the command-line driver labels
    // its runs the same way).
    static TranscriptionMetadata createTranscriptionMetadata(const std::string& engineID,
                                                             const TranscriptionRequest& request,
                                                             const std::string& whisperModelName,
                                                             std::optional<std::string> sourceAudioFilename);

private:
    friend class AudioEngineTesting;
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace voxlet
