/*
 * Carries out changes to the sound graph on the engine and keeps a record of them in the fields
 * that the queries answer from. Where a change is recorded, the engine call comes first and the
 * field second, so a call that throws leaves the old record standing. The nodes are attached
 * before the player is connected, which connectPlayer does not check. Taking the nodes out forgets
 * format and route too, so a later isPlayerWired answers false until the player is connected
 * again.
 */
#include "VoxletCore/Session/detail/PlaybackGraph.hpp"

#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"
#include "VoxletCore/Foundation/VLog.hpp"

namespace voxlet {

PlaybackGraph::PlaybackGraph(std::shared_ptr<SystemAudioEngineProtocol> engine,
                             std::shared_ptr<AudioPlayerNodeProtocol> player)
    : engine_(engine ? std::move(engine) : std::make_shared<RealSystemAudioEngine>()),
      player_(player ? std::move(player) : std::make_shared<AudioPlayerNode>()),
      timePitch_(std::make_shared<TimePitchUnit>()) {
    resetLivePlaybackRateToIdentity();
}

// ---- The player and the unit in the graph

void PlaybackGraph::attach() {
    vlog(VLogLevel::debug, "AudioEngine: Attaching player node...");
    engine_->attach(*player_);
    engine_->attachEffect(*timePitch_);
    playerAttached_ = true;
    timePitchAttached_ = true;
    // The unit outlives a detach, so a rate set during earlier use would otherwise carry over into
    // the new graph.
    resetLivePlaybackRateToIdentity();
}

void PlaybackGraph::attachIfNeeded() {
    if (playerAttached_) return;
    vlog(VLogLevel::debug, "AudioEngine: Preparing engine for operation...");
    attach();
}

void PlaybackGraph::detachAndReset() {
    if (!playerAttached_) return;
    engine_->detach(*player_);
    if (timePitchAttached_) engine_->detachEffect(*timePitch_);
    engine_->reset();
    playerAttached_ = false;
    timePitchAttached_ = false;
    throughTimePitch_ = false;
    format_.reset();
    route_ = PlaybackRoute::speech;
    // No switch-off is sent here, unlike in tearDown: the engine's reset is relied on to drop it.
    voiceProcessing_ = VoiceProcessingMode::none;
}

void PlaybackGraph::tearDown() {
    engine_->stop();
    engine_->detach(*player_);
    if (timePitchAttached_) {
        engine_->detachEffect(*timePitch_);
        timePitchAttached_ = false;
    }
    throughTimePitch_ = false;
    if (voiceProcessing_ != VoiceProcessingMode::none) {
        try {
            // The second argument picks the node, true for the input and false for the output. It
            // comes from the recorded mode, so the node that has voice processing is the one
            // switched off.
            engine_->setVoiceProcessingEnabled(false, voiceProcessing_ == VoiceProcessingMode::input);
        } catch (const std::exception&) {
            // A teardown goes on whatever the switch-off says.
        }
        voiceProcessing_ = VoiceProcessingMode::none;
    }
    engine_->reset();
    playerAttached_ = false;
    format_.reset();
    route_ = PlaybackRoute::speech;
}

void PlaybackGraph::detachNodes() {
    engine_->detach(*player_);
    engine_->detachEffect(*timePitch_);
}

// ---- The player's wiring

bool PlaybackGraph::isPlayerWired(AudioFormat format, bool throughTimePitch) const noexcept {
    // The format is tested for presence before it is dereferenced. A player left on the feedback
    // route fails the last test even in the same format, so speech after a chime needs a new
    // connection.
    return format_ && playerAttached_ && *format_ == format && throughTimePitch_ == throughTimePitch &&
           route_ == PlaybackRoute::speech;
}

void PlaybackGraph::connectPlayer(AudioFormat format, bool throughTimePitch) {
    connectPlayer(format, throughTimePitch, PlaybackRoute::speech);
}

void PlaybackGraph::connectPlayer(AudioFormat format, bool throughTimePitch, PlaybackRoute route) {
    // The old outputs are cut before the new path is made, because the previous one may have run
    // through the unit when the next does not.
    engine_->disconnectNodeOutput(*player_);
    if (timePitchAttached_) engine_->disconnectEffectOutput(*timePitch_);
    engine_->setPlaybackRoute(route);
    engine_->connectPlayer(*player_, throughTimePitch ? timePitch_.get() : nullptr, format);
    format_ = format;
    throughTimePitch_ = throughTimePitch;
    route_ = route;
}

// Dereferences the stored format, so a connection must have been made since the last
// detachAndReset or tearDown.
void PlaybackGraph::reconnectPlayer(bool throughTimePitch) { connectPlayer(*format_, throughTimePitch, route_); }

void PlaybackGraph::wirePlayerNodeWithoutTimePitch(AudioFormat format) {
    connectPlayer(format, false, PlaybackRoute::feedback);
    resetLivePlaybackRateToIdentity();
}

void PlaybackGraph::resetLivePlaybackRateToIdentity() {
    timePitch_->rate = 1;
    timePitch_->pitch = 0;
}

// ---- Voice processing

void PlaybackGraph::setVoiceProcessing(VoiceProcessingMode mode) {
    if (mode != VoiceProcessingMode::none) {
        engine_->setVoiceProcessingEnabled(true, mode == VoiceProcessingMode::input);
    } else if (voiceProcessing_ != VoiceProcessingMode::none) {
        // When switching off, `mode` names no node, so the recorded mode tells which one to
        // release. With none recorded, the engine is not called.
        engine_->setVoiceProcessingEnabled(false, voiceProcessing_ == VoiceProcessingMode::input);
    }
    voiceProcessing_ = mode;
}

// ---- The recording tap

void PlaybackGraph::installRecordingTap(std::uint32_t bufferSize, AudioFormat format, TapBlock block) {
    engine_->installTap(0, bufferSize, format, std::move(block));
    tapInstalled_ = true;
}

void PlaybackGraph::removeRecordingTap() {
    if (!tapInstalled_) return;
    engine_->removeTap(0);
    tapInstalled_ = false;
}

} // namespace voxlet
