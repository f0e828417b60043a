#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include <deque>
#include <memory>
#include <mutex>

namespace voxlet {

class PulsePlaybackStream;

// The engine's own player node: scheduled buffers go to the playback stream
// of the real system engine it is connected to (the main mixer), while it
// plays. Completions run once each on the main actor: when the server has
// played the buffer, or when it is dropped by stop() or by the engine.
class VOXLET_CORE_EXPORT AudioPlayerNode final : public AudioPlayerNodeProtocol {
public:
    AudioPlayerNode();
    ~AudioPlayerNode() override;

    bool isPlaying() const override;
    void play() override;
    void pause() override;
    void stop() override;
    void scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) override;
    void schedulePlaybackBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) override;

    // The real engine's side: the stream it plays into (none while stopped).
    void setOutput(std::shared_ptr<PulsePlaybackStream> output, std::uint32_t channels);

private:
    struct Scheduled {
        std::shared_ptr<const AudioPCMBuffer> buffer;
        Completion completion;
    };
    void pump();
    static void completeOnMainActor(Completion completion);

    mutable std::mutex lock_;
    bool playing_ = false;
    std::shared_ptr<PulsePlaybackStream> output_;
    std::uint32_t outputChannels_ = 0;
    std::deque<Scheduled> queue_;
};

} // namespace voxlet
