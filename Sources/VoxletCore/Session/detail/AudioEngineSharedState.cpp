/*
 * Holds the state that the parts of one voice session share and keeps its published form and its
 * shadow phase in step. publish replaces both, while the pause accessors read and write the phase
 * alone, so a pause or resume does not pass through the published state.
 */
#include "VoxletCore/Session/detail/AudioEngineSharedState.hpp"

#include "VoxletCore/Audio/SystemSoundPlayer.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

namespace voxlet {

AudioEngineSharedState::AudioEngineSharedState(std::shared_ptr<Config> configuration_,
                                               std::shared_ptr<concurrency::Clock> clock_,
                                               std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine,
                                               std::shared_ptr<AudioPlayerNodeProtocol> playerNode,
                                               AudioNowPlayingHandling audioSession_,
                                               concurrency::WillChangePublisher* willChange)
    : settings(std::move(configuration_)), clock(std::move(clock_)),
      graph(std::move(audioPlayEngine), std::move(playerNode)), audioSession(std::move(audioSession_)),
      published(AudioEngineState::idle, willChange), fileManager(&liveFileManager()),
      fallbackSoundPlayer([](const std::filesystem::path& path) { SystemSoundPlayer::shared().play(path); }) {}

void AudioEngineSharedState::publish(AudioEngineState state) {
    published.set(state);
    SessionPhase phase;
    phase.kind = state.kind();
    if (state.kind() == AudioEngineState::speaking) {
        // sessionPhase still holds the previous phase here. Publishing speaking again during a
        // pause therefore stays paused, while going from speaking to idle and back starts with
        // paused false.
        phase.paused = sessionPhase.kind == AudioEngineState::speaking && sessionPhase.paused;
    } else if (state.kind() == AudioEngineState::failed) {
        phase.message = state.message();
    }
    sessionPhase = std::move(phase);
}

bool AudioEngineSharedState::isPlaybackPaused() const noexcept {
    return sessionPhase.kind == AudioEngineState::speaking && sessionPhase.paused;
}

void AudioEngineSharedState::setPlaybackPaused(bool paused) {
    // A pause requested outside speaking is dropped rather than remembered, so it cannot take
    // effect on speech that starts later.
    if (sessionPhase.kind == AudioEngineState::speaking) sessionPhase.paused = paused;
}

void AudioEngineSharedState::emit(SessionEvent event) const {
    if (onEvent) onEvent(std::string(eventText(event)));
}

} // namespace voxlet
