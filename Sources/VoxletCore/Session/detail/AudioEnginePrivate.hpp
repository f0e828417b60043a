#pragma once

#include "VoxletCore/Session/AudioEngine.hpp"
#include "VoxletCore/Session/detail/AudioEngineReader.hpp"
#include "VoxletCore/Session/detail/AudioEngineRecorder.hpp"
#include "VoxletCore/Session/detail/AudioEngineSessionControl.hpp"
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"
#include "VoxletCore/Session/detail/AudioEngineTranscriber.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace voxlet {

// What an AudioEngine is made of: the state its parts share, the three
// parts, and the operations that reach across them (the teardown, voice
// processing, a configuration change). The parts reach the whole through
// the session control it implements. Main actor, except where a comment
// says which lock guards a value.
struct AudioEngine::Private final : AudioEngineSessionControl {
    Private(AudioEngine& engine, std::shared_ptr<AudioDeviceManaging> audioManager,
            std::unique_ptr<AudioEngineSharedState> shared, std::shared_ptr<TTSEngining> ttsProvider,
            std::shared_ptr<ShellCommandProviding> shellProvider,
            std::shared_ptr<TranscriptionEngining> transcriptionEngine,
            std::shared_ptr<WhisperPrewarmer> whisperPrewarmer);
    Private(const Private&) = delete;
    Private& operator=(const Private&) = delete;

    // ---- The session control
    void setState(AudioEngineState state) override;
    void stop() override;
    void teardownEngine() override;
    void setDuckingEnabled(bool enabled, bool forceInputNode) override;
    void stopPlayback() override;
    void stopCapture(bool invalidateStartup) override;
    std::filesystem::path recordingURL() const override;

    // ---- What reaches across the parts
    // A reading's parameters: the settings', in `language` when given.
    SpeakParameters speaking(const std::optional<std::string>& language) const;
    void setupConfigurationObserver();
    void handleConfigurationChange();
    // The player wired again in its format: through the unit while speaking,
    // straight to the mixer otherwise.
    void reconnectPlayerForCurrentState();
    void rebuildPlaybackGraphAfterVoiceProcessingToggle();
    // Moves the recording of a run that died into `logs`, then removes the
    // marker; `done` false (with an error line) when either fails, `kept`
    // where the recording went (empty when there was none).
    struct KeptRecording {
        bool done = false;
        std::filesystem::path kept;
    };
    static concurrency::Task<KeptRecording> keepInterruptedRecording(std::filesystem::path recording,
                                                                     std::filesystem::path marker,
                                                                     std::filesystem::path logs);

    AudioEngine& engine;
    std::shared_ptr<AudioDeviceManaging> audioManager;
    // Declared before the parts, which hold references to it.
    std::unique_ptr<AudioEngineSharedState> shared;
    std::unique_ptr<AudioEngineRecorder> recorder;
    std::unique_ptr<AudioEngineTranscriber> transcriber;
    std::unique_ptr<AudioEngineReader> reader;
    PermissionRequester permissionRequester;
    std::int64_t restartCount = 0;
    mutable std::mutex configurationObserverLock;
    AudioObserverToken configurationObserver;
    // Lets main-actor jobs started by the engine notice that it is gone.
    std::shared_ptr<Private*> self;
};

} // namespace voxlet
