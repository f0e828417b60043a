#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Published.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Session/AudioEngineFeedbackCompletion.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace voxlet {

class Config;
class FileManagerProviding;

// Which node has voice processing: none, the input (echo cancellation) or
// the output (ducking).
enum class VoiceProcessingMode { none, input, output };

// What the recorder, the transcriber and the reader of one voice session
// share: the sound-server graph and its wiring, the published state, the
// generation counters and the few outside services more than one of them
// calls. The session owns it; each part holds a reference. Main actor.
struct VOXLET_CORE_EXPORT AudioEngineSharedState {
    using Duration = std::chrono::nanoseconds;
    using StartEngineAction = std::function<void()>;
    // Plays a sound file outside the engine graph (the system-sound fallback).
    using SoundPlayer = std::function<void(const std::filesystem::path&)>;

    // A missing system engine or player node is replaced by the real ones.
    AudioEngineSharedState(std::shared_ptr<Config> configuration, std::shared_ptr<concurrency::Clock> clock,
                           std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine,
                           std::shared_ptr<AudioPlayerNodeProtocol> playerNode, AudioNowPlayingHandling audioSession,
                           concurrency::WillChangePublisher* willChange);
    AudioEngineSharedState(const AudioEngineSharedState&) = delete;
    AudioEngineSharedState& operator=(const AudioEngineSharedState&) = delete;

    // ---- Fixed parts
    std::shared_ptr<Config> configuration;
    std::shared_ptr<concurrency::Clock> clock;
    // Elapsed time on `clock` since construction.
    std::function<Duration()> now;
    std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine;
    std::shared_ptr<AudioPlayerNodeProtocol> playerNode;
    std::shared_ptr<TimePitchUnit> playbackTimePitch;
    AudioNowPlayingHandling audioSession;

    // ---- The graph's wiring
    bool isPlaybackTimePitchAttached = false;
    bool isPlayerWiredThroughTimePitch = false;
    bool isTransitioningHardware = false;
    bool isPlayerNodeAttached = false;
    bool isVPIOEnabled = false;
    VoiceProcessingMode voiceProcessingMode = VoiceProcessingMode::none;
    bool isRecordingTapInstalled = false;
    std::optional<AudioFormat> currentPlaybackFormat;
    // Starts the system engine (speaking after a configuration change, priming).
    std::optional<StartEngineAction> startEngineAction;

    // Attaches the player node and the time-pitch unit (rate 1, pitch 0).
    void setupAudioPlayEngine();
    // Connects the player straight to the mixer in `format` (the chimes).
    void wirePlayerNodeWithoutTimePitch(AudioFormat format);
    void resetLivePlaybackRateToIdentity();

    // ---- The published state and its shadow with the pause of speaking
    struct SessionPhase {
        AudioEngineState::Case kind = AudioEngineState::idle;
        bool paused = false;
        std::string message;
        friend bool operator==(const SessionPhase&, const SessionPhase&) = default;
    };
    const AudioEngineState& state() const noexcept { return published.get(); }
    // Publishes `state` and mirrors it in the phase (a pause survives only
    // while speaking goes on).
    void publish(AudioEngineState state);
    bool isPlaybackPaused() const noexcept;
    void setPlaybackPaused(bool paused);
    concurrency::Published<AudioEngineState> published;
    SessionPhase sessionPhase;

    // ---- Generations (wrap around)
    std::uint64_t recordingGeneration = 0;
    std::uint64_t transcriptionGeneration = 0;
    std::uint64_t speakGeneration = 0;
    std::uint64_t prefetchGeneration = 0;

    // ---- Services more than one part calls
    std::function<void(const std::string&)> onEvent;
    // Where the recording is written and the chimes read (the live file manager).
    FileManagerProviding* fileManager;
    // The fallback player of the chimes (default: the system sound player).
    SoundPlayer fallbackSoundPlayer;
    // The stop chime's completion: the transcriber waits on it, stopping
    // playback releases it.
    std::shared_ptr<AudioEngineFeedbackCompletion> recordingFeedbackCompletion;
};

} // namespace voxlet
