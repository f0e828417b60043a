#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace voxlet {

// Which node has voice processing: none, the input (echo cancellation) or
// the output (ducking).
enum class VoiceProcessingMode { none, input, output };

// The sound-server graph of the voice session: the system engine, the
// player node and the time-pitch unit, and how they are wired. Every change
// of the wiring goes through it, so what it says is what the graph is: the
// player and the unit attached or not, the player connected in a format,
// through the unit or straight to the mixer, voice processing on one node
// or none, the recording tap on or off. Plain engine calls (start, stop,
// prepare, the input formats) go to engine(). Main actor.
class VOXLET_CORE_EXPORT PlaybackGraph {
public:
    using TapBlock = SystemAudioEngineProtocol::TapBlock;

    // A missing system engine or player node is replaced by the real one;
    // the unit starts at rate 1, pitch 0.
    PlaybackGraph(std::shared_ptr<SystemAudioEngineProtocol> engine, std::shared_ptr<AudioPlayerNodeProtocol> player);
    PlaybackGraph(const PlaybackGraph&) = delete;
    PlaybackGraph& operator=(const PlaybackGraph&) = delete;

    // ---- Its parts
    SystemAudioEngineProtocol& engine() const noexcept { return *engine_; }
    AudioPlayerNodeProtocol& player() const noexcept { return *player_; }
    TimePitchUnit& timePitch() const noexcept { return *timePitch_; }

    // ---- The player and the unit in the graph
    bool isPlayerNodeAttached() const noexcept { return playerAttached_; }
    bool isPlaybackTimePitchAttached() const noexcept { return timePitchAttached_; }
    // Attaches both (the unit at rate 1, pitch 0).
    void attach();
    // The same when the player is not attached yet.
    void attachIfNeeded();
    // Takes an attached player and unit out and resets the engine, which
    // drops the player's wiring and voice processing with them.
    void detachAndReset();
    // The teardown's share: the engine stopped, the nodes out, voice
    // processing switched off (whatever the switch-off says), the engine reset.
    void tearDown();
    // Lets go of the player and the unit before they are destroyed.
    void detachNodes();

    // ---- The player's wiring
    const std::optional<AudioFormat>& currentPlaybackFormat() const noexcept { return format_; }
    bool isPlayerWiredThroughTimePitch() const noexcept { return throughTimePitch_; }
    PlaybackRoute playbackRoute() const noexcept { return route_; }
    // Whether the player is attached and connected for speech in `format`,
    // through the unit or not as asked.
    bool isPlayerWired(AudioFormat format, bool throughTimePitch) const noexcept;
    // Connects the player for speech in `format`, through the unit or
    // straight to the mixer.
    void connectPlayer(AudioFormat format, bool throughTimePitch);
    // Connects it again in its current format and route (there must be a format).
    void reconnectPlayer(bool throughTimePitch);
    // Straight to the mixer in `format` on the feedback route, the unit back
    // at rate 1 (the chimes).
    void wirePlayerNodeWithoutTimePitch(AudioFormat format);
    void resetLivePlaybackRateToIdentity();

    // ---- Voice processing
    bool isVPIOEnabled() const noexcept { return voiceProcessing_ != VoiceProcessingMode::none; }
    VoiceProcessingMode voiceProcessingMode() const noexcept { return voiceProcessing_; }
    // Asks the sound server for `mode` (off: the node that has it lets it
    // go); the mode changes only once the server agreed. Throws its error.
    void setVoiceProcessing(VoiceProcessingMode mode);

    // ---- The recording tap (bus 0)
    bool isRecordingTapInstalled() const noexcept { return tapInstalled_; }
    void installRecordingTap(std::uint32_t bufferSize, AudioFormat format, TapBlock block);
    // Removes the tap when one is installed.
    void removeRecordingTap();

    // ---- While a journey changes the hardware
    bool isTransitioningHardware() const noexcept { return transitioningHardware_; }
    void setTransitioningHardware(bool transitioning) noexcept { transitioningHardware_ = transitioning; }

private:
    void connectPlayer(AudioFormat format, bool throughTimePitch, PlaybackRoute route);

    std::shared_ptr<SystemAudioEngineProtocol> engine_;
    std::shared_ptr<AudioPlayerNodeProtocol> player_;
    std::shared_ptr<TimePitchUnit> timePitch_;
    bool playerAttached_ = false;
    bool timePitchAttached_ = false;
    std::optional<AudioFormat> format_;
    bool throughTimePitch_ = false;
    PlaybackRoute route_ = PlaybackRoute::speech;
    VoiceProcessingMode voiceProcessing_ = VoiceProcessingMode::none;
    bool tapInstalled_ = false;
    bool transitioningHardware_ = false;
};

} // namespace voxlet
