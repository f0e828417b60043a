#include "VoxletCore/Audio/RealSystemAudioEngine.hpp"

#include "VoxletCore/Audio/MicrophoneAccess.hpp"

#include "Concurrency/MainActor.hpp"
#include "VoxletCore/Audio/AudioPlayerNode.hpp"
#include "VoxletCore/Foundation/VLog.hpp"
#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include <algorithm>
#include <cstring>

namespace voxlet {

namespace {

const char* text(bool value) { return value ? "true" : "false"; }

// The first captured audio is handed on as soon as it arrives; after that,
// tap buffers of the requested size are gathered, so each slot of the
// capture chain holds a whole tap buffer.
constexpr std::uint32_t fragmentMilliseconds = 20;

// The audio the playback stream keeps queued at the server: enough to ride
// out a busy moment of the machine (100 ms ran dry now and then with every
// core busy). Nothing the user does waits behind it: new audio after a
// silence and a pause replace what the server has not read yet, and a new
// rate or voice remakes what lies beyond a short margin.
constexpr std::uint32_t playbackLatencyMilliseconds = 250;

// The queue of the feedback sounds' stream. The sound server splits a
// stream's latency between its own queue and the sink's buffer, and the sink
// renders ahead by up to its buffer: behind the 250 ms queue the stop chime's
// end was heard, and reported, 5-44 ms after its length. 40 ms has the sink
// render about 10 ms ahead and still leaves the program 30 ms to refill.
constexpr std::uint32_t feedbackLatencyMilliseconds = 40;

std::uint32_t latencyMilliseconds(PlaybackRoute route) {
    return route == PlaybackRoute::feedback ? feedbackLatencyMilliseconds : playbackLatencyMilliseconds;
}

} // namespace

// Ties callbacks from the server's thread to this object: they hold it
// weakly and act only in a main-actor job while it lives.
struct RealSystemAudioEngine::Lifeline {
    RealSystemAudioEngine* engine;
};

struct RealSystemAudioEngine::Tap {
    std::uint32_t bufferSize = 0;
    AudioFormat format;
    TapBlock block;
    // Touched by the server's thread while the capture stream lives, and by
    // the main actor only once it is gone.
    std::vector<float> gathered;
    std::uint32_t gatheredFrames = 0;
    bool deliveredFirst = false;

    void deliver(const float* data, std::uint32_t frames) {
        block(AudioBufferView{format, frames, data});
    }

    // On the server's thread: no lock, no allocation, no wait. A hole (no
    // data) is recorded as silence, so the file keeps its timing.
    void take(const float* data, std::uint32_t frames) {
        const std::uint32_t channels = format.channelCount;
        if (!deliveredFirst && data) {
            deliveredFirst = true;
            deliver(data, frames);
            return;
        }
        while (frames > 0) {
            const std::uint32_t room = bufferSize - gatheredFrames;
            const std::uint32_t count = std::min(room, frames);
            float* into = gathered.data() + static_cast<std::size_t>(gatheredFrames) * channels;
            const std::size_t samples = static_cast<std::size_t>(count) * channels;
            if (data) {
                std::memcpy(into, data, samples * sizeof(float));
                data += samples;
            } else {
                std::memset(into, 0, samples * sizeof(float));
            }
            gatheredFrames += count;
            frames -= count;
            if (gatheredFrames == bufferSize) {
                deliver(gathered.data(), gatheredFrames);
                gatheredFrames = 0;
            }
        }
    }

    void flush() {
        if (gatheredFrames > 0) deliver(gathered.data(), gatheredFrames);
        gatheredFrames = 0;
    }
};

RealSystemAudioEngine::RealSystemAudioEngine()
    : RealSystemAudioEngine([] { return PulseAudioContext::connect("Voxlet"); }) {}

RealSystemAudioEngine::RealSystemAudioEngine(ContextFactory connect)
    : connect_(std::move(connect)), lifeline_(std::make_shared<Lifeline>(Lifeline{this})),
      running_(std::make_shared<std::atomic<bool>>(false)) {}

AudioPlayerNode* RealSystemAudioEngine::livePlayer() {
    if (player_ && playerLiveness_.expired()) {
        player_ = nullptr;
        playerConnected_ = false;
    }
    return player_;
}

RealSystemAudioEngine::~RealSystemAudioEngine() {
    lifeline_.reset();
    stopStreams();
    if (livePlayer()) player_->setTimePitch(nullptr);
    if (context_) context_->setEventHandler(nullptr);
}

std::shared_ptr<PulseAudioContext> RealSystemAudioEngine::context() {
    if (context_ && context_->isConnected()) return context_;
    if (context_) context_->setEventHandler(nullptr);
    context_.reset();
    auto context = connect_();
    std::weak_ptr<Lifeline> lifeline = lifeline_;
    auto running = running_;
    context->setEventHandler([lifeline, running](PulseServerEvent event) {
        switch (event) {
        case PulseServerEvent::serverLost: postConfigurationChange(lifeline, true); break;
        case PulseServerEvent::defaultDeviceChanged:
            if (running->load()) postConfigurationChange(lifeline, false);
            break;
        case PulseServerEvent::deviceListChanged: break;
        }
    });
    context_ = std::move(context);
    return context_;
}

void RealSystemAudioEngine::postConfigurationChange(const std::weak_ptr<Lifeline>& lifeline, bool stopsEngine) {
    concurrency::MainActor::post([lifeline, stopsEngine] {
        auto alive = lifeline.lock();
        if (!alive) return;
        if (stopsEngine) alive->engine->running_->store(false);
        alive->engine->deliverConfigurationChange();
    });
}

void RealSystemAudioEngine::deliverConfigurationChange() {
    std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
    for (const auto& observer : observers_) {
        // Each observer runs in a main-actor job of its own, after this one.
        concurrency::MainActor::executor().post([observer] {
            if (auto block = observer.lock()) (*block)();
        });
    }
}

bool RealSystemAudioEngine::isRunning() const { return running_->load(); }

bool RealSystemAudioEngine::isSoundServerReachable() {
    try {
        context();
        return true;
    } catch (const Error& error) {
        vlog(VLogLevel::debug, "{}", std::string("RealSystemAudioEngine: Sound server unreachable: ") + error.what());
        return false;
    }
}

AudioFormat RealSystemAudioEngine::mainMixerOutputFormat() {
    try {
        auto server = context();
        const auto info = server->serverInfo();
        if (auto sink = server->sink(info.defaultSinkName)) {
            return AudioFormat{static_cast<double>(sink->sampleRate), sink->channels};
        }
    } catch (const Error& error) {
        vlog(VLogLevel::debug, "{}", std::string("RealSystemAudioEngine: No output format: ") + error.what());
    }
    return {};
}

AudioFormat RealSystemAudioEngine::captureSourceFormat() {
    try {
        auto server = context();
        // Without a chosen source, the microphone: never a monitor of an
        // output, which would record what the computer plays.
        const auto source = sourceName_ ? server->source(*sourceName_) : microphoneSource(*server);
        if (source) return AudioFormat{static_cast<double>(source->sampleRate), source->channels};
    } catch (const Error& error) {
        vlog(VLogLevel::debug, "{}", std::string("RealSystemAudioEngine: No input format: ") + error.what());
    }
    return {};
}

AudioFormat RealSystemAudioEngine::inputNodeFormat() {
    vlog(VLogLevel::debug, "RealSystemAudioEngine: Reading the capture source's format from the sound server");
    return captureSourceFormat();
}

AudioFormat RealSystemAudioEngine::inputNodeOutputFormat() {
    vlog(VLogLevel::debug, "RealSystemAudioEngine: Reading the capture format delivered to the recording");
    // The tap delivers in the source's own format; the capture chain converts.
    return captureSourceFormat();
}

bool RealSystemAudioEngine::isInputVoiceProcessingEnabled() const { return inputVoiceProcessing_; }

void RealSystemAudioEngine::start() {
    vlog(VLogLevel::debug, "RealSystemAudioEngine: Starting the sound server's streams...");
    if (running_->load()) return;
    // Connecting first: without a server the engine does not start.
    context();
    try {
        if (livePlayer() && playerConnected_) startPlayback();
        if (tap_) startCapture();
    } catch (...) {
        stopStreams();
        throw;
    }
    running_->store(true);
    vlog(VLogLevel::debug, "RealSystemAudioEngine: Sound server streams started.");
}

void RealSystemAudioEngine::startPlayback() {
    auto server = context();
    std::weak_ptr<Lifeline> lifeline = lifeline_;
    auto running = running_;
    AudioFormat format = playerFormat_.value_or(AudioFormat{});
    if (format.sampleRate <= 0 || format.channelCount == 0) format = mainMixerOutputFormat();
    // The stream asks the player for audio and keeps only a short stretch
    // queued at the server, which the player's new audio and its pauses
    // replace.
    PulseAudioContext::PlaybackOptions options;
    options.sampleRate = static_cast<std::uint32_t>(format.sampleRate);
    options.channels = format.channelCount;
    options.targetLatencyFrames = std::max<std::uint32_t>(1, options.sampleRate * latencyMilliseconds(route_) / 1000);
    options.ridesOutStalls = route_ == PlaybackRoute::speech;
    options.properties = {{"media.name", "Voxlet playback"},
                          {"media.role", outputVoiceProcessing_ ? "phone" : "speech"}};
    options.onEvent = [lifeline, running](PulseStreamEvent event) {
        if (event == PulseStreamEvent::failed) running->store(false);
        postConfigurationChange(lifeline, false);
    };
    options.fill = player_->renderer(format);
    options.takeBack = player_->takeBacker();
    player_->setOutput(nullptr, {});
    playbackStream_.reset();
    playbackStream_ = server->openPlaybackStream(std::move(options));
    playbackStreamFormat_ = format;
    playbackStreamRoute_ = route_;
    player_->setOutput(playbackStream_, format);
}

void RealSystemAudioEngine::startCapture() {
    auto server = context();
    auto tap = tap_;
    AudioFormat format = tap->format;
    if (format.sampleRate <= 0 || format.channelCount == 0) format = inputNodeOutputFormat();
    if (format.sampleRate <= 0 || format.channelCount == 0) {
        throw PulseAudioError(PulseAudioError::noSuchEntity, "No input device");
    }
    tap->format = format;
    tap->bufferSize = std::max<std::uint32_t>(tap->bufferSize, 1);
    tap->gathered.assign(static_cast<std::size_t>(tap->bufferSize) * format.channelCount, 0.0f);
    tap->gatheredFrames = 0;
    tap->deliveredFirst = false;

    std::weak_ptr<Lifeline> lifeline = lifeline_;
    auto running = running_;
    PulseAudioContext::RecordOptions options;
    options.sampleRate = static_cast<std::uint32_t>(format.sampleRate);
    options.channels = format.channelCount;
    options.fragmentFrames = std::max<std::uint32_t>(1, options.sampleRate * fragmentMilliseconds / 1000);
    options.properties = {{"media.name", "Voxlet recording"}, {"media.role", "production"}};
    if (inputVoiceProcessing_) options.properties["filter.want"] = "echo-cancel";
    options.sourceName = sourceName_;
    if (!options.sourceName) {
        // The default source, followed as it changes, unless it is a monitor
        // of an output: then the microphone by name, or none at all.
        const auto microphone = microphoneSource(*server);
        if (!microphone) throw PulseAudioError(PulseAudioError::noSuchEntity, "No input device");
        if (microphone->name != server->serverInfo().defaultSourceName) options.sourceName = microphone->name;
    }
    options.onData = [tap](const float* data, std::uint32_t frames) { tap->take(data, frames); };
    options.onEvent = [lifeline, running](PulseStreamEvent event) {
        if (event == PulseStreamEvent::failed) running->store(false);
        postConfigurationChange(lifeline, false);
    };
    recordStream_ = server->openRecordStream(std::move(options));
}

void RealSystemAudioEngine::prepare() { vlog(VLogLevel::debug, "RealSystemAudioEngine: Preparing the sound server connection..."); }

void RealSystemAudioEngine::stopStreams() {
    // Destroying a stream disconnects it under the loop lock: no callback
    // runs for it afterwards.
    if (recordStream_) {
        recordStream_.reset();
        if (tap_) tap_->flush();
    }
    if (livePlayer()) player_->setOutput(nullptr, {});
    playbackStream_.reset();
    playbackStreamFormat_.reset();
}

void RealSystemAudioEngine::stop() {
    stopStreams();
    running_->store(false);
}

void RealSystemAudioEngine::reset() {
    vlog(VLogLevel::debug, "RealSystemAudioEngine: Closing the sound server's streams to release the devices...");
    stop();
    tap_.reset();
    if (livePlayer()) player_->setTimePitch(nullptr);
    player_ = nullptr;
    playerConnected_ = false;
    playerFormat_.reset();
    effect_ = nullptr;
    inputVoiceProcessing_ = false;
    outputVoiceProcessing_ = false;
    route_ = PlaybackRoute::speech;
    ++generation_;
}

void RealSystemAudioEngine::detach(AudioPlayerNodeProtocol& node) {
    auto* player = dynamic_cast<AudioPlayerNode*>(&node);
    if (!player || player != livePlayer()) return;
    player_->setOutput(nullptr, {});
    player_->setTimePitch(nullptr);
    player_ = nullptr;
    playerConnected_ = false;
    playerFormat_.reset();
}

void RealSystemAudioEngine::attach(AudioPlayerNodeProtocol& node) {
    if (auto* player = dynamic_cast<AudioPlayerNode*>(&node)) {
        player_ = player;
        playerLiveness_ = player->liveness();
    }
}

void RealSystemAudioEngine::connect(AudioPlayerNodeProtocol& node, std::optional<AudioFormat> format) {
    auto* player = dynamic_cast<AudioPlayerNode*>(&node);
    if (!player || player != livePlayer()) return;
    playerConnected_ = true;
    playerFormat_ = format;
    player_->setTimePitch(nullptr);
    connectWhileRunning();
}

void RealSystemAudioEngine::connectWhileRunning() {
    // A player connected to a running engine plays at once, in the format
    // it was connected with.
    if (!running_->load() || !livePlayer()) return;
    AudioFormat format = playerFormat_.value_or(AudioFormat{});
    if (format.sampleRate <= 0 || format.channelCount == 0) format = mainMixerOutputFormat();
    if (playbackStream_ && playbackStreamFormat_ && *playbackStreamFormat_ == format && playbackStreamRoute_ == route_) {
        return;
    }
    try {
        startPlayback();
    } catch (const Error& error) {
        // Without its stream the engine no longer runs; whoever starts it
        // again hears why.
        vlog(VLogLevel::debug, "{}", std::string("RealSystemAudioEngine: Playback stream failed: ") + error.what());
        stopStreams();
        running_->store(false);
    }
}

void RealSystemAudioEngine::setPlaybackRoute(PlaybackRoute route) { route_ = route; }

void RealSystemAudioEngine::disconnectNodeOutput(AudioPlayerNodeProtocol& node) {
    auto* player = dynamic_cast<AudioPlayerNode*>(&node);
    if (!player || player != livePlayer()) return;
    playerConnected_ = false;
}

void RealSystemAudioEngine::attachEffect(AudioNode& node) {
    if (auto* unit = dynamic_cast<TimePitchUnit*>(&node)) effect_ = unit;
}

void RealSystemAudioEngine::detachEffect(AudioNode& node) {
    if (&node != effect_) return;
    if (livePlayer()) player_->setTimePitch(nullptr);
    effect_ = nullptr;
}

void RealSystemAudioEngine::disconnectEffectOutput(AudioNode& node) {
    if (&node == effect_ && livePlayer()) player_->setTimePitch(nullptr);
}

void RealSystemAudioEngine::connectPlayer(AudioPlayerNodeProtocol& player, AudioNode* effect,
                                          std::optional<AudioFormat> format) {
    connect(player, format);
    // Through the attached time-pitch unit, the player renders at its rate.
    auto* unit = dynamic_cast<TimePitchUnit*>(effect);
    if (livePlayer() && &player == player_ && unit && unit == effect_) player_->setTimePitch(unit);
}

void RealSystemAudioEngine::setVoiceProcessingEnabled(bool enabled, bool forceInputNode) {
    vlog(VLogLevel::debug, "{}", std::string("RealSystemAudioEngine: setVoiceProcessingEnabled(") + text(enabled) +
                          ", forceInputNode: " + text(forceInputNode) + ")");
    if (forceInputNode) {
        vlog(VLogLevel::debug, "{}", std::string("RealSystemAudioEngine: setVoiceProcessing on inputNode (AEC), enabled=") +
                              text(enabled));
        inputVoiceProcessing_ = enabled;
    } else {
        vlog(VLogLevel::debug, "{}", std::string("RealSystemAudioEngine: setVoiceProcessing on outputNode (ducking), enabled=") + text(enabled));
        outputVoiceProcessing_ = enabled;
    }
}

void RealSystemAudioEngine::installTap(std::uint32_t, std::uint32_t bufferSize, std::optional<AudioFormat> format,
                                       TapBlock block) {
    removeTap(0);
    auto tap = std::make_shared<Tap>();
    tap->bufferSize = bufferSize;
    tap->format = format.value_or(AudioFormat{});
    tap->block = std::move(block);
    tap_ = std::move(tap);
    if (running_->load()) startCapture();
}

void RealSystemAudioEngine::removeTap(std::uint32_t) {
    if (recordStream_) {
        recordStream_.reset();
        if (tap_) tap_->flush();
    }
    tap_.reset();
}

AudioObserverToken RealSystemAudioEngine::addConfigurationChangeObserver(std::function<void()> block) {
    auto token = std::make_shared<std::function<void()>>(std::move(block));
    observers_.push_back(token);
    return token;
}

std::string RealSystemAudioEngine::tapSourceName() const {
    return recordStream_ ? recordStream_->sourceName() : std::string();
}

} // namespace voxlet
