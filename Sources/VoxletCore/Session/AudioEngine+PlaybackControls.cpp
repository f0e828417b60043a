#include "VoxletCore/Session/AudioEngine.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Foundation/FileSystemActor.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Session/TTSSpeakingPolicy.hpp"
#include "VoxletCore/Session/detail/SpeakingText.hpp"
#include "VoxletCore/Text/TextScalars.hpp"

#include <algorithm>
#include <cmath>

namespace voxlet {

void AudioEngine::pausePlayback() {
    if (state().kind() != AudioEngineState::speaking) return;
    if (isPlaybackPaused()) return;
    VLog::shared()->debug("AudioEngine: Pausing playback");
    playerNode_->pause();
    setPlaybackPaused(true);
    notePlaybackTimelineChange();
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::paused);
}

void AudioEngine::resumePlayback() {
    if (state().kind() != AudioEngineState::speaking) return;
    if (!isPlaybackPaused()) return;
    VLog::shared()->debug("AudioEngine: Resuming playback");
    playerNode_->play();
    setPlaybackPaused(false);
    notePlaybackTimelineChange();
    reportNowPlayingLater(AudioNowPlayingHandling::PlaybackState::playing);
}

void AudioEngine::setPlaySpeed(double speed) {
    activeSpeakPlaySpeed = Constants::Audio::clampPlaySpeed(speed);
    if (state().kind() == AudioEngineState::speaking) {
        applyLivePlaybackRate();
    } else {
        resetLivePlaybackRateToIdentity();
    }
    notePlaybackTimelineChange();
}

void AudioEngine::setSpeakVoice(std::string id) {
    const std::string trimmed(text_detail::trimmedWhiteSpace(id));
    if (trimmed.empty()) return;
    if (state().kind() != AudioEngineState::speaking) return;
    if (trimmed == activeSpeakVoiceID && activeSpeakVoice) return;
    const auto file = speaking_detail::voiceStyleFile(*configuration_, trimmed);
    std::optional<VoiceStyle> voice;
    try {
        voice = VoiceStyle::load(trimmed, file, FileSystemActor::shared().fileManager());
    } catch (...) {
        VLog::shared()->warning("AudioEngine: setSpeakVoice failed to load " + trimmed + " at " + file.string());
        return;
    }
    applySpeakVoice(std::move(*voice));
}

void AudioEngine::setSpeakVoice(VoiceStyle voice) {
    if (state().kind() != AudioEngineState::speaking) return;
    applySpeakVoice(std::move(voice));
}

void AudioEngine::applySpeakVoice(VoiceStyle voice) {
    activeSpeakVoice = voice;
    activeSpeakVoiceID = voice.name;
    cancelPrefetch();
    prefetchNextChunkIfNeeded(voice);
    VLog::shared()->debug("AudioEngine: Journey voice set to " + voice.name);
}

} // namespace voxlet
