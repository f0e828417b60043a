#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

// A failure of the sound server or of a request to it.
class VOXLET_CORE_EXPORT PulseAudioError : public Error {
public:
    enum Code { connectionFailed = 1, timedOut = 2, accessDenied = 3, noSuchEntity = 4, streamFailed = 5,
                operationFailed = 6, disconnected = 7 };

    PulseAudioError(Code code, std::string description) : Error("PulseAudio", code, std::move(description)) {}
};

// A source (capture device) or sink (playback device) as the server lists it.
struct VOXLET_CORE_EXPORT PulseDeviceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    bool isSource = false;
    // A source that only repeats what a sink plays.
    bool isMonitor = false;
    // A sink made by module-combine-sink (several sinks played as one).
    bool isCombined = false;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    // The proplist's "device.bus" ("usb", "bluetooth", "pci", ...), and
    // "device.form_factor" and "device.api".
    std::string bus;
    std::string formFactor;
    std::string api;
    // "device.class": "sound" for a card, "abstract" for a null sink, ...
    std::string deviceClass;
};

struct VOXLET_CORE_EXPORT PulseServerInfo {
    std::string defaultSourceName;
    std::string defaultSinkName;
};

// What the server reports on its own.
enum class PulseServerEvent {
    deviceListChanged,    // a source or sink came, went or changed
    defaultDeviceChanged, // the default source or sink changed
    serverLost,           // the connection ended
};

// What happened to a stream.
enum class PulseStreamEvent {
    moved,  // the server moved it to another device
    failed, // it ended (its device is gone and nothing could take it, or the server is gone)
};

class PulseRecordStream;
class PulsePlaybackStream;

// One connection to the sound server over libpulse's threaded main loop (its
// own thread; the only one this layer has). Every request waits at most
// `timeout()` for the server's answer and fails with `timedOut` after it.
// Callbacks given to this layer run on the main-loop thread: they must not
// block and must not call back into this layer's waiting requests.
// Destruction stops the main loop first, so no callback runs afterwards.
class VOXLET_CORE_EXPORT PulseAudioContext : public std::enable_shared_from_this<PulseAudioContext> {
public:
    using EventHandler = std::function<void(PulseServerEvent)>;

    // Connects to the server of PULSE_SERVER (else the user's), without
    // autospawn. Throws PulseAudioError: connectionFailed, timedOut.
    static std::shared_ptr<PulseAudioContext> connect(const std::string& applicationName,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~PulseAudioContext();
    PulseAudioContext(const PulseAudioContext&) = delete;
    PulseAudioContext& operator=(const PulseAudioContext&) = delete;

    std::chrono::milliseconds timeout() const noexcept;
    bool isConnected() const;

    PulseServerInfo serverInfo();
    std::vector<PulseDeviceInfo> sources();
    std::vector<PulseDeviceInfo> sinks();
    std::optional<PulseDeviceInfo> source(const std::string& name);
    std::optional<PulseDeviceInfo> sink(const std::string& name);
    std::optional<PulseDeviceInfo> sourceByIndex(std::uint32_t index);
    std::optional<PulseDeviceInfo> sinkByIndex(std::uint32_t index);
    // Throw PulseAudioError (noSuchEntity, accessDenied, operationFailed, timedOut).
    void setDefaultSource(const std::string& name);
    void setDefaultSink(const std::string& name);

    // Subscribes to source, sink and server changes (once) and routes them
    // to the handler; none removes it.
    void setEventHandler(EventHandler handler);

    struct RecordOptions {
        std::optional<std::string> sourceName; // none: the default source
        std::uint32_t sampleRate = 0;
        std::uint32_t channels = 0;
        std::uint32_t fragmentFrames = 0;       // requested delivery size; 0 lets the server choose
        std::map<std::string, std::string> properties; // stream proplist entries
        // Interleaved 32-bit float frames, on the main-loop thread; a null
        // pointer stands for a hole of that many frames the server lost.
        std::function<void(const float* interleaved, std::uint32_t frames)> onData;
        std::function<void(PulseStreamEvent)> onEvent;
    };
    // Throws PulseAudioError (accessDenied when the server refuses capture).
    std::unique_ptr<PulseRecordStream> openRecordStream(RecordOptions options);

    // A point in a block handed to the server: `played` runs once the frame
    // at `frame` of that block has been played (or on flush or destruction).
    // That is judged by libpulse's estimate of the server's clock, which runs
    // on between the server's answers (also while the server stands still);
    // a `confirmed` mark waits for an answer of the server itself that shows
    // the frame played, and the marks after it wait with it.
    struct PlaybackMark {
        std::uint32_t frame = 0;
        std::function<void()> played;
        bool confirmed = false;
    };
    // Fills up to `frames` interleaved frames, appends marks in frame order
    // and answers how many frames of audio it filled (fewer when it has no
    // more: the stream pads the rest with silence, never running dry, and
    // replaces that silence as soon as there is audio again); runs on the
    // main-loop thread whenever the server wants more audio.
    using PlaybackFill =
        std::function<std::uint32_t(float* interleaved, std::uint32_t frames, std::vector<PlaybackMark>& marks)>;
    // The last `frames` frames of audio a fill gave will not be heard (the
    // stream replaced them with silence); the marks among them come back,
    // `frame` counted from the first of those frames, to be given again
    // with them. Runs on the main-loop thread.
    using PlaybackTakeBack = std::function<void(std::uint32_t frames, std::vector<PlaybackMark> marks)>;

    struct PlaybackOptions {
        std::uint32_t sampleRate = 0;
        std::uint32_t channels = 0;
        std::map<std::string, std::string> properties;
        std::function<void(PulseStreamEvent)> onEvent;
        // When set, the stream asks for its audio rather than being written
        // to, and keeps about `targetLatencyFrames` queued at the server.
        PlaybackFill fill;
        PlaybackTakeBack takeBack;
        std::uint32_t targetLatencyFrames = 0;
        // Whether the queue rides out the program being held up (a reading):
        // twice the target is asked for. Otherwise (short sounds whose end is
        // waited for) the target itself, in requests of a quarter of it.
        bool ridesOutStalls = true;
    };
    std::unique_ptr<PulsePlaybackStream> openPlaybackStream(PlaybackOptions options);

    struct Impl;

private:
    explicit PulseAudioContext(std::unique_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// A capture stream; destruction disconnects it, after which onData no longer runs.
class VOXLET_CORE_EXPORT PulseRecordStream {
public:
    ~PulseRecordStream();
    // The source it records from now (it follows moves).
    std::string sourceName() const;
    struct Impl;
    explicit PulseRecordStream(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

// A playback stream. Each queued buffer's completion runs exactly once: when
// the server reports its audio played, or on flush or destruction.
class VOXLET_CORE_EXPORT PulsePlaybackStream {
public:
    ~PulsePlaybackStream();
    // Queues interleaved frames (copied); `played` runs on the main-loop
    // thread, or on the caller's thread from flush() and the destructor.
    void write(const float* interleaved, std::uint32_t frames, std::function<void()> played);
    // Drops what is queued and completes it (a pulled stream keeps running
    // on silence).
    void flush();
    // A pulled stream replaces what the server has not yet read with
    // silence and hands the audio among it back through the take-back (a
    // moment later, once the server has said where its read point was).
    // What the server has read already, a few milliseconds, still plays.
    void takeBack();
    // A pulled stream hands back to its fill, through the take-back, the
    // audio queued beyond a short margin ahead of the server's read point,
    // and has the fill make it again at once over the same place: a change
    // of what the fill makes (its rate) is heard after that margin, and the
    // queue never gets shorter than the server's refill request plus 20 ms,
    // so a busy moment finds no gap.
    void remakeAhead();
    bool hasPending() const;
    // Plays out what is queued, also when it is shorter than the server's
    // start threshold (a short sound would otherwise wait for more data),
    // and runs `drained` once the server has played the last of it (on the
    // main-loop thread), or on the caller's thread when the stream failed or
    // is destroyed first.
    void drain(std::function<void()> drained);
    // A pulled stream asks its fill for audio now. When only the silence it
    // padded with is queued, the audio replaces it from the server's read
    // point on (or from the end of the last audio, once the server has read
    // up to there), so it is heard after the server's own short buffer
    // rather than after the whole queue.
    void kick();
    struct Impl;
    explicit PulsePlaybackStream(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace voxlet
