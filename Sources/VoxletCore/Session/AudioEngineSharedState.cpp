#include "VoxletCore/Session/AudioEngineSharedState.hpp"

#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"
#include "VoxletCore/Audio/SystemSoundPlayer.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/FileManagerProviding.hpp"

namespace voxlet {

AudioEngineSharedState::AudioEngineSharedState(std::shared_ptr<Config> configuration_,
                                               std::shared_ptr<concurrency::Clock> clock_,
                                               std::shared_ptr<SystemAudioEngineProtocol> audioPlayEngine_,
                                               std::shared_ptr<AudioPlayerNodeProtocol> playerNode_,
                                               AudioNowPlayingHandling audioSession_,
                                               concurrency::WillChangePublisher* willChange)
    : configuration(std::move(configuration_)), clock(std::move(clock_)),
      audioPlayEngine(audioPlayEngine_ ? std::move(audioPlayEngine_) : std::make_shared<RealSystemAudioEngine>()),
      playerNode(playerNode_ ? std::move(playerNode_) : std::make_shared<AudioPlayerNode>()),
      playbackTimePitch(std::make_shared<TimePitchUnit>()), audioSession(std::move(audioSession_)),
      published(AudioEngineState::idle, willChange), fileManager(&liveFileManager()),
      fallbackSoundPlayer([](const std::filesystem::path& path) { SystemSoundPlayer::shared().play(path); }) {
    playbackTimePitch->pitch = 0;
    playbackTimePitch->rate = 1;
    const auto start = clock->now();
    now = [clock = clock, start] { return std::chrono::duration_cast<Duration>(clock->now() - start); };
    std::weak_ptr<SystemAudioEngineProtocol> engine = audioPlayEngine;
    startEngineAction = [engine] {
        if (auto running = engine.lock()) running->start();
    };
}

void AudioEngineSharedState::setupAudioPlayEngine() {
    VLog::shared()->debug("AudioEngine: Attaching player node...");
    audioPlayEngine->attach(*playerNode);
    audioPlayEngine->attachEffect(*playbackTimePitch);
    isPlayerNodeAttached = true;
    isPlaybackTimePitchAttached = true;
    playbackTimePitch->rate = 1;
    playbackTimePitch->pitch = 0;
}

void AudioEngineSharedState::wirePlayerNodeWithoutTimePitch(AudioFormat format) {
    audioPlayEngine->disconnectNodeOutput(*playerNode);
    if (isPlaybackTimePitchAttached) audioPlayEngine->disconnectEffectOutput(*playbackTimePitch);
    audioPlayEngine->connectPlayer(*playerNode, nullptr, format);
    currentPlaybackFormat = format;
    isPlayerWiredThroughTimePitch = false;
    resetLivePlaybackRateToIdentity();
}

void AudioEngineSharedState::resetLivePlaybackRateToIdentity() {
    playbackTimePitch->rate = 1;
    playbackTimePitch->pitch = 0;
}

void AudioEngineSharedState::publish(AudioEngineState state) {
    published.set(state);
    SessionPhase phase;
    phase.kind = state.kind();
    if (state.kind() == AudioEngineState::speaking) {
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
    if (sessionPhase.kind == AudioEngineState::speaking) sessionPhase.paused = paused;
}

} // namespace voxlet
