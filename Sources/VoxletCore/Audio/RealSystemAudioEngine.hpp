#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Audio/AudioSystemProtocols.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace voxlet {

class PulseAudioContext;
class PulseRecordStream;
class PulsePlaybackStream;
class AudioPlayerNode;

// The audio graph over the sound server: the input tap is a float32 record
// stream on the default source at its own rate and channels; the main mixer
// is a playback stream on the default sink into which the attached player
// node plays, asked for audio by the stream, through the time-pitch unit
// when it is wired through it. Voice processing
// asks the server for echo cancellation on the capture stream (input) or
// marks the playback stream as a call (output). A failed or moved stream, a
// default-device change while running, or a lost server is reported to the
// configuration-change observers on the main actor. The playback stream's
// queue at the server follows the route the player was connected on.
class VOXLET_CORE_EXPORT RealSystemAudioEngine final : public SystemAudioEngineProtocol {
public:
    using ContextFactory = std::function<std::shared_ptr<PulseAudioContext>()>;

    // Connects on first need (and again after the server was lost).
    RealSystemAudioEngine();
    explicit RealSystemAudioEngine(ContextFactory connect);
    ~RealSystemAudioEngine() override;
    RealSystemAudioEngine(const RealSystemAudioEngine&) = delete;
    RealSystemAudioEngine& operator=(const RealSystemAudioEngine&) = delete;

    bool isRunning() const override;
    bool isSoundServerReachable() override;
    AudioFormat mainMixerOutputFormat() override;
    AudioFormat inputNodeFormat() override;
    AudioFormat inputNodeOutputFormat() override;
    bool isInputVoiceProcessingEnabled() const override;
    void start() override;
    void prepare() override;
    void stop() override;
    void reset() override;
    void detach(AudioPlayerNodeProtocol& node) override;
    void attach(AudioPlayerNodeProtocol& node) override;
    void connect(AudioPlayerNodeProtocol& node, std::optional<AudioFormat> format) override;
    void disconnectNodeOutput(AudioPlayerNodeProtocol& node) override;
    void attachEffect(AudioNode& node) override;
    void detachEffect(AudioNode& node) override;
    void disconnectEffectOutput(AudioNode& node) override;
    void connectPlayer(AudioPlayerNodeProtocol& player, AudioNode* effect, std::optional<AudioFormat> format) override;
    void setPlaybackRoute(PlaybackRoute route) override;
    void setVoiceProcessingEnabled(bool enabled, bool forceInputNode) override;
    void installTap(std::uint32_t bus, std::uint32_t bufferSize, std::optional<AudioFormat> format,
                    TapBlock block) override;
    void removeTap(std::uint32_t bus) override;
    AudioObserverToken addConfigurationChangeObserver(std::function<void()> block) override;

    // The number of graph rebuilds so far (reset()).
    std::uint64_t engineGeneration() const noexcept { return generation_; }
    // The source the tap records from now; empty when it does not run.
    std::string tapSourceName() const;
    // Records from this source rather than the server's default (none: the default).
    void setSourceName(std::optional<std::string> name) { sourceName_ = std::move(name); }

private:
    struct Lifeline;
    struct Tap;

    std::shared_ptr<PulseAudioContext> context();
    // The capture source's own format (the chosen source, else the server's
    // default); none without a source or a server.
    AudioFormat captureSourceFormat();
    void startCapture();
    void startPlayback();
    void connectWhileRunning();
    // The attached player while it still exists.
    AudioPlayerNode* livePlayer();
    void stopStreams();
    static void postConfigurationChange(const std::weak_ptr<Lifeline>& lifeline, bool stopsEngine);
    void deliverConfigurationChange();

    ContextFactory connect_;
    std::shared_ptr<PulseAudioContext> context_;
    std::shared_ptr<Lifeline> lifeline_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::uint64_t generation_ = 0;

    std::shared_ptr<Tap> tap_;
    std::unique_ptr<PulseRecordStream> recordStream_;
    std::shared_ptr<PulsePlaybackStream> playbackStream_;
    std::optional<AudioFormat> playbackStreamFormat_;
    PlaybackRoute playbackStreamRoute_ = PlaybackRoute::speech;
    PlaybackRoute route_ = PlaybackRoute::speech;

    AudioPlayerNode* player_ = nullptr;
    std::weak_ptr<const void> playerLiveness_;
    std::optional<AudioFormat> playerFormat_;
    bool playerConnected_ = false;
    AudioNode* effect_ = nullptr;
    std::optional<std::string> sourceName_;
    bool inputVoiceProcessing_ = false;
    bool outputVoiceProcessing_ = false;

    std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

} // namespace voxlet
