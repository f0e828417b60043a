#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Clock.hpp"
#include "Concurrency/Published.hpp"
#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Session/AudioEngineState.hpp"
#include "VoxletCore/Session/detail/AudioEngineFeedbackCompletion.hpp"
#include "VoxletCore/Session/detail/PlaybackGraph.hpp"
#include "VoxletCore/Session/detail/SessionEvent.hpp"
#include "VoxletCore/Session/detail/SessionSettings.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace voxlet {

class Config;
class FileManagerProviding;

// What the recorder, the transcriber and the reader of one voice session
// share: the settings' folders, the sound-server graph, the published
// state, and the few outside services more than one of them calls. What
// one part alone uses (its generation counter among them) is that part's.
// The session owns it; each part holds a reference. Main actor.
struct VOXLET_CORE_EXPORT AudioEngineSharedState {
    using Duration = std::chrono::nanoseconds;
    // Plays a sound file outside the engine graph (the system-sound fallback).
    using SoundPlayer = std::function<void(const std::filesystem::path&)>;
    // Receives the events' texts ("sound_start", "sound_stop").
    using EventHandler = std::function<void(const std::string&)>;

    // A missing system engine or player node is replaced by the real ones.
    AudioEngineSharedState(std::shared_ptr<Config> configuration, std::shared_ptr<concurrency::Clock> clock,
                           std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine,
                           std::shared_ptr<AudioPlayerNodeProtocol> playerNode, AudioNowPlayingHandling audioSession,
                           concurrency::WillChangePublisher* willChange);
    AudioEngineSharedState(const AudioEngineSharedState&) = delete;
    AudioEngineSharedState& operator=(const AudioEngineSharedState&) = delete;

    // ---- Fixed parts
    const SessionSettings settings;
    std::shared_ptr<concurrency::Clock> clock;
    PlaybackGraph graph;
    AudioNowPlayingHandling audioSession;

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

    // ---- Services more than one part calls
    // Hands `event` to the application's handler, when one is set.
    void emit(SessionEvent event) const;
    EventHandler onEvent;
    // Where the recording is written and the chimes read (the live file manager).
    FileManagerProviding* fileManager;
    // The fallback player of the chimes (default: the system sound player).
    SoundPlayer fallbackSoundPlayer;
    // The stop chime's completion: the transcriber waits on it, stopping
    // playback releases it.
    std::shared_ptr<AudioEngineFeedbackCompletion> recordingFeedbackCompletion;
};

} // namespace voxlet
