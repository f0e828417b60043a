#pragma once

#include "VoxletCore/Export.hpp"

#include "Concurrency/Published.hpp"
#include "Concurrency/Task.hpp"
#include "VoxletCore/Audio/AudioPCMBuffer.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// The name under which the system engine reports a changed audio
// configuration (a failed or moved stream, a new default device, a lost
// server) to its observers on the main actor.
inline constexpr const char* customAudioEngineConfigurationChange = "customAudioEngineConfigurationChange";

// A node of the audio graph. The real engine acts only on its own node
// kinds and ignores any other.
class VOXLET_CORE_EXPORT AudioNode {
public:
    virtual ~AudioNode() = default;
};

// The live tempo unit of speech: a rate (2 plays twice as fast) and a pitch
// in cents. Set on the main actor, read by the audio thread as it renders;
// the player wired through it is told of each change as it is made, so it
// can make again at the new values what it has queued but the server has
// not read yet, and the change is heard at once.
class VOXLET_CORE_EXPORT TimePitchUnit : public AudioNode {
public:
    // A value that reads and writes as a float from any thread; a write
    // that changes it tells the unit's observer, on the writer's thread.
    class Parameter {
    public:
        constexpr Parameter(TimePitchUnit& unit, float value) noexcept : unit_(unit), value_(value) {}
        Parameter(const Parameter&) = delete;
        Parameter& operator=(const Parameter&) = delete;
        Parameter& operator=(float value) {
            if (value_.exchange(value, std::memory_order_relaxed) != value) unit_.changed();
            return *this;
        }
        operator float() const noexcept { return load(); }
        float load() const noexcept { return value_.load(std::memory_order_relaxed); }

    private:
        TimePitchUnit& unit_;
        std::atomic<float> value_;
    };

    Parameter rate{*this, 1.0f};
    Parameter pitch{*this, 0.0f};

    // Who hears of a change (none: nobody); it must not write the unit.
    void setObserver(std::function<void()> observer) {
        std::lock_guard guard(observerLock_);
        observer_ = std::move(observer);
    }

private:
    void changed() {
        std::function<void()> observer;
        {
            std::lock_guard guard(observerLock_);
            observer = observer_;
        }
        if (observer) observer();
    }

    std::mutex observerLock_;
    std::function<void()> observer_;
};

// The player of synthesised speech and of the system's sounds.
class VOXLET_CORE_EXPORT AudioPlayerNodeProtocol : public AudioNode {
public:
    using Completion = std::function<void()>;

    virtual bool isPlaying() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Drops what is scheduled; each dropped buffer's completion still runs once.
    virtual void stop() = 0;
    // The completion runs once the player has consumed the buffer.
    virtual void scheduleBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) = 0;
    // The completion runs once the buffer's audio has been played.
    virtual void schedulePlaybackBuffer(std::shared_ptr<const AudioPCMBuffer> buffer, Completion completion) {
        scheduleBuffer(std::move(buffer), std::move(completion));
    }
    // `played` runs once: when the first frame of the audio handed out from
    // now on has been played (a sink may take seconds to start), or when the
    // player is stopped first. A player that cannot tell runs it at once.
    virtual void notifyOnFirstFramePlayed(Completion played) {
        if (played) played();
    }
    // Takes a scheduled buffer back out while none of it has been heard or
    // is about to be (what is queued at the server beyond a short margin
    // counts as not yet heard): true when it went, and then its completion
    // never runs. A player that cannot tell keeps it.
    virtual bool withdraw(const AudioPCMBuffer&) { return false; }
};

// A registration of a configuration-change observer; dropping it removes it.
using AudioObserverToken = std::shared_ptr<void>;

// What the player's stream carries, which sets the queue it keeps at the
// sound server. Speech keeps a long one, to ride out a busy machine; the
// feedback sounds keep a short one, so that the end of a sound is heard, and
// reported heard, soon after its last sample has been handed over (the
// stop chime's end is waited for before the words are recognised).
enum class PlaybackRoute { speech, feedback };

// The audio graph: input node (the capture tap), player and effect nodes,
// main mixer and output, voice processing and configuration changes. Used
// on the main actor only; the tap block runs on the sound server's thread.
class VOXLET_CORE_EXPORT SystemAudioEngineProtocol {
public:
    using TapBlock = std::function<void(const AudioBufferView& buffer)>;

    virtual ~SystemAudioEngineProtocol() = default;

    virtual bool isRunning() const = 0;
    virtual AudioFormat mainMixerOutputFormat() = 0;
    // The capture device's format, and the format the tap delivers in; a
    // rate of 0 when there is no usable input.
    virtual AudioFormat inputNodeFormat() = 0;
    virtual AudioFormat inputNodeOutputFormat() = 0;
    virtual bool isInputVoiceProcessingEnabled() const = 0;
    // Throws the platform's error.
    virtual void start() = 0;
    virtual void prepare() = 0;
    virtual void stop() = 0;
    // Rebuilds the graph to give the hardware back; attached nodes are detached.
    virtual void reset() = 0;
    virtual void detach(AudioPlayerNodeProtocol& node) = 0;
    virtual void attach(AudioPlayerNodeProtocol& node) = 0;
    virtual void connect(AudioPlayerNodeProtocol& node, std::optional<AudioFormat> format) = 0;
    virtual void disconnectNodeOutput(AudioPlayerNodeProtocol& node) = 0;
    virtual void attachEffect(AudioNode& node) = 0;
    virtual void detachEffect(AudioNode& node) = 0;
    virtual void disconnectEffectOutput(AudioNode& node) = 0;
    // Without an effect: the player straight to the main mixer.
    virtual void connectPlayer(AudioPlayerNodeProtocol& player, AudioNode* effect, std::optional<AudioFormat> format) {
        (void)effect;
        connect(player, format);
    }
    // The route the player's next connection takes (speech until said
    // otherwise, and again after reset()); a connection on another route
    // than the running stream's makes the stream again.
    virtual void setPlaybackRoute(PlaybackRoute route) { (void)route; }
    // Throws the platform's error.
    virtual void setVoiceProcessingEnabled(bool enabled, bool forceInputNode) = 0;
    virtual void installTap(std::uint32_t bus, std::uint32_t bufferSize, std::optional<AudioFormat> format,
                            TapBlock block) = 0;
    virtual void removeTap(std::uint32_t bus) = 0;
    // The block runs in a main-actor job for every configuration change
    // until the token is dropped; it survives reset().
    virtual AudioObserverToken addConfigurationChangeObserver(std::function<void()> block) = 0;
    // Whether the sound server answers now (a graph without one always does).
    virtual bool isSoundServerReachable() { return true; }
};

// The Now Playing hook; the playback states of the platform's media keys.
struct VOXLET_CORE_EXPORT AudioNowPlayingHandling {
    enum class PlaybackState { unknown, playing, paused, stopped, interrupted };
    std::function<concurrency::Task<void>(std::optional<std::string> title, PlaybackState state)> updateNowPlaying;

    static AudioNowPlayingHandling noop();
};

// One input or output device.
struct VOXLET_CORE_EXPORT AudioDevice {
    std::uint32_t id = 0;
    std::string name;
    bool isInput = false;
    bool isOutput = false;
    std::string type;

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// What Listen says when there is no sound server to record from, at a start
// or when the server goes away during a recording.
inline constexpr const char* soundServerUnavailableMessage = "Sound server unavailable";

// The capture authorisation of the sound server. A server that answers but
// has no source except monitors of its outputs (which repeat what the
// computer plays) has no microphone: nothing to allow.
enum class MicrophonePermissionStatus { notDetermined, restricted, denied, authorized, noMicrophone };

// Device lists, the microphone permission and the default devices; on the main actor.
class VOXLET_CORE_EXPORT AudioDeviceManaging {
public:
    virtual ~AudioDeviceManaging() = default;
    virtual const std::vector<AudioDevice>& inputDevices() const = 0;
    virtual const std::vector<AudioDevice>& outputDevices() const = 0;
    virtual MicrophonePermissionStatus microphonePermissionStatus() = 0;
    virtual void refreshDevices() = 0;
    virtual void setInputDevice(std::uint32_t id) = 0;
    virtual void setOutputDevice(std::uint32_t id) = 0;
    virtual std::uint32_t getDefaultInputDeviceID() = 0;
    virtual std::uint32_t getDefaultOutputDeviceID() = 0;

    concurrency::WillChangePublisher objectWillChange;
};

} // namespace voxlet
