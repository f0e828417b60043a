#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace voxlet {

class PulsePlaybackStream;

// The engine's own player node. The playback stream of the real system
// engine it is connected to asks it for audio; it hands out its scheduled
// buffers in order while it plays (the stream pads with silence otherwise,
// and a buffer scheduled then replaces that silence), through the
// time-pitch unit it is wired through when that unit's rate or pitch is not
// the identity. Pausing stops taking from the queue and takes back what the
// server has not read yet: the input it was made from goes back to the front
// of the queue, so nothing is lost and only the server's own short buffer
// still plays; a new rate takes back in the same way what lies beyond a
// short margin and makes it again at once. Completions run once each on the
// main actor: when the server has played a buffer's last frame (the
// stretcher's delay counted), or when the buffer is dropped by stop() or by
// the engine.
class VOXLET_CORE_EXPORT AudioPlayerNode final : public AudioPlayerNodeProtocol {
public:
    // Sees every block handed to the server: interleaved frames, on the
    // server's thread; it must not block.
    using RenderTap = std::function<void(const float* interleaved, std::uint32_t frames, std::uint32_t channels)>;

    AudioPlayerNode();
    ~AudioPlayerNode() override;
    AudioPlayerNode(const AudioPlayerNode&) = delete;
    AudioPlayerNode& operator=(const AudioPlayerNode&) = delete;

    bool isPlaying() const override;
    void play() override;
    void pause() override;
    void stop() override;
    void scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) override;
    void schedulePlaybackBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) override;
    // Marks the first frame of the next block of audio handed to the stream;
    // the stream reports it played as it does a buffer's last frame.
    void notifyOnFirstFramePlayed(Completion played) override;
    bool withdraw(const AudioPCMBuffer& buffer) override;

    // The real engine's side. The fill of a playback stream in `format`
    // (it holds the player weakly; the fills of streams made before it
    // find nothing), and its take-back.
    PulseAudioContext::PlaybackFill renderer(AudioFormat format);
    PulseAudioContext::PlaybackTakeBack takeBacker();
    // The stream it plays into (none while stopped) and its format.
    void setOutput(std::shared_ptr<PulsePlaybackStream> output, AudioFormat format);
    // The time-pitch unit between the player and the stream (none: straight).
    // The unit must outlive its wiring: the engine unwires it before it goes.
    // A change of the unit's rate or pitch is heard at once: the stream
    // makes again what it has queued beyond a short margin.
    void setTimePitch(TimePitchUnit* unit);
    void setRenderTap(RenderTap tap);
    // Expires when the player is destroyed, so a graph that still names it
    // can tell.
    std::weak_ptr<const void> liveness() const { return core_; }

private:
    struct Core;
    // Has the stream take what is ready now.
    void kick();
    // Has the stream make again, from the input, what it holds beyond a
    // short margin ahead of the server's read point.
    static void remakeQueued(Core& core);

    std::shared_ptr<Core> core_;
};

} // namespace voxlet
