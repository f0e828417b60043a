#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

namespace voxlet {

namespace {

// Holds the main-loop lock (a recursive one) for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

struct Deadline {
    pa_threaded_mainloop* loop = nullptr;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

PulseAudioError errorFor(pa_context* context, PulseAudioError::Code fallback, const std::string& what) {
    const int code = context ? pa_context_errno(context) : PA_ERR_UNKNOWN;
    const std::string text = what + ": " + pa_strerror(code);
    switch (code) {
    case PA_ERR_ACCESS: return PulseAudioError(PulseAudioError::accessDenied, text);
    case PA_ERR_NOENTITY: return PulseAudioError(PulseAudioError::noSuchEntity, text);
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED: return PulseAudioError(PulseAudioError::disconnected, text);
    default: return PulseAudioError(fallback, text);
    }
}

std::string property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

pa_proplist* makeProplist(const std::map<std::string, std::string>& properties) {
    pa_proplist* list = pa_proplist_new();
    for (const auto& [key, value] : properties) pa_proplist_sets(list, key.c_str(), value.c_str());
    return list;
}

} // namespace

struct PulseAudioContext::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::chrono::milliseconds timeout{2000};
    bool wasReady = false;
    bool dead = false; // failed or terminated
    bool subscribed = false;
    EventHandler handler;
    std::string defaultSource;
    std::string defaultSink;

    ~Impl() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    void requireWaitableThread() const {
        if (pa_threaded_mainloop_in_thread(loop)) {
            throw PulseAudioError(PulseAudioError::operationFailed,
                                  "A sound-server request cannot wait on the server's own thread");
        }
    }

    // Called with the lock held: waits until `ready` holds, the connection
    // dies or the time-out passes. True when `ready` holds.
    template <typename Ready>
    bool waitUntil(Ready&& ready) {
        Deadline deadline{loop, false};
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        struct timeval when {};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
        pa_time_event* event = api->time_new(api, &when, deadlinePassed, &deadline);
        while (!ready() && !deadline.passed && !dead) pa_threaded_mainloop_wait(loop);
        api->time_free(event);
        return ready();
    }

    // Called with the lock held: waits for an operation whose callback sets `done`.
    void finish(pa_operation* operation, const bool& done, const std::string& what) {
        if (!operation) throw errorFor(context, PulseAudioError::operationFailed, what);
        const bool completed = waitUntil([&] { return done; });
        if (!completed) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!completed) {
            if (dead) throw PulseAudioError(PulseAudioError::disconnected, what + ": the sound server is gone");
            throw PulseAudioError(PulseAudioError::timedOut, what + ": the sound server did not answer in time");
        }
    }

    void report(PulseServerEvent event) {
        if (handler) handler(event);
    }

    static void stateChanged(pa_context* context, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: self->wasReady = true; break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (!self->dead) {
                self->dead = true;
                if (self->wasReady) self->report(PulseServerEvent::serverLost);
            }
            break;
        default: break;
        }
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void serverInfoForEvent(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!info) return;
        const std::string source = info->default_source_name ? info->default_source_name : "";
        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
        if (source != self->defaultSource || sink != self->defaultSink) {
            self->defaultSource = source;
            self->defaultSink = sink;
            self->report(PulseServerEvent::defaultDeviceChanged);
        }
    }

    static void subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // A server change is how a new default device shows; compare to
            // tell it from the other server changes.
            if (pa_operation* op = pa_context_get_server_info(context, serverInfoForEvent, self)) pa_operation_unref(op);
        } else if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK) &&
                   kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
            self->report(PulseServerEvent::deviceListChanged);
        }
    }
};

PulseAudioContext::PulseAudioContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseAudioContext::~PulseAudioContext() {
    if (impl_ && impl_->loop) {
        LoopLock lock(impl_->loop);
        impl_->handler = nullptr;
    }
}

std::shared_ptr<PulseAudioContext> PulseAudioContext::connect(const std::string& applicationName,
                                                              std::chrono::milliseconds timeout) {
    auto impl = std::make_unique<Impl>();
    impl->timeout = timeout;
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) throw PulseAudioError(PulseAudioError::connectionFailed, "Could not make the sound-server loop");
    pa_proplist* properties = makeProplist({{PA_PROP_APPLICATION_NAME, applicationName},
                                            {PA_PROP_APPLICATION_ID, "com.voxlet.app"}});
    impl->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), applicationName.c_str(),
                                                 properties);
    pa_proplist_free(properties);
    if (!impl->context) throw PulseAudioError(PulseAudioError::connectionFailed, "Could not make the sound-server context");
    pa_context_set_state_callback(impl->context, Impl::stateChanged, impl.get());
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw errorFor(impl->context, PulseAudioError::connectionFailed, "Could not connect to the sound server");
    }
    if (pa_threaded_mainloop_start(impl->loop) < 0) {
        throw PulseAudioError(PulseAudioError::connectionFailed, "Could not start the sound-server loop");
    }
    {
        LoopLock lock(impl->loop);
        const bool ready = impl->waitUntil([&] { return impl->wasReady; });
        if (!ready) {
            if (impl->dead) throw errorFor(impl->context, PulseAudioError::connectionFailed, "Could not connect to the sound server");
            throw PulseAudioError(PulseAudioError::timedOut, "The sound server did not answer in time");
        }
    }
    return std::shared_ptr<PulseAudioContext>(new PulseAudioContext(std::move(impl)));
}

std::chrono::milliseconds PulseAudioContext::timeout() const noexcept { return impl_->timeout; }

bool PulseAudioContext::isConnected() const {
    LoopLock lock(impl_->loop);
    return impl_->wasReady && !impl_->dead;
}

PulseServerInfo PulseAudioContext::serverInfo() {
    impl_->requireWaitableThread();
    LoopLock lock(impl_->loop);
    struct Request {
        Impl* impl = nullptr;
        PulseServerInfo info;
        bool done = false;
    } request;
    request.impl = impl_.get();
    auto callback = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* r = static_cast<Request*>(userdata);
        if (info) {
            r->info.defaultSourceName = info->default_source_name ? info->default_source_name : "";
            r->info.defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
        }
        r->done = true;
        pa_threaded_mainloop_signal(r->impl->loop, 0);
    };
    impl_->finish(pa_context_get_server_info(impl_->context, callback, &request), request.done, "Reading the server");
    return request.info;
}

namespace {

struct ListRequest {
    PulseAudioContext::Impl* impl = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    std::vector<PulseDeviceInfo> devices;
    std::vector<std::pair<std::uint32_t, std::string>> modules;
    bool done = false;
};

// Whether a listing callback marks the end of its list (and wakes the
// waiting caller) rather than handing over an entry.
bool listEnded(ListRequest* r, int eol, const void* info) {
    if (eol == 0 && info) return false;
    r->done = true;
    pa_threaded_mainloop_signal(r->loop, 0);
    return true;
}

// What sources and sinks describe alike.
template <typename Info>
PulseDeviceInfo deviceOf(const Info& info) {
    PulseDeviceInfo device;
    device.index = info.index;
    device.name = info.name ? info.name : "";
    device.description = info.description ? info.description : "";
    device.sampleRate = info.sample_spec.rate;
    device.channels = info.sample_spec.channels;
    device.bus = property(info.proplist, PA_PROP_DEVICE_BUS);
    device.formFactor = property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
    device.api = property(info.proplist, PA_PROP_DEVICE_API);
    return device;
}

void sourceEntry(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* r = static_cast<ListRequest*>(userdata);
    if (listEnded(r, eol, info)) return;
    PulseDeviceInfo device = deviceOf(*info);
    device.isSource = true;
    device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    r->devices.push_back(std::move(device));
}

void sinkEntry(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* r = static_cast<ListRequest*>(userdata);
    if (listEnded(r, eol, info)) return;
    PulseDeviceInfo device = deviceOf(*info);
    // The owning module's name is looked up below; keep its index meanwhile.
    device.isCombined = false;
    r->modules.emplace_back(info->owner_module, device.name);
    r->devices.push_back(std::move(device));
}

void moduleEntry(pa_context*, const pa_module_info* info, int eol, void* userdata) {
    auto* r = static_cast<ListRequest*>(userdata);
    if (listEnded(r, eol, info)) return;
    if (info->name && std::string(info->name) == "module-combine-sink") {
        for (std::size_t i = 0; i < r->modules.size(); ++i) {
            if (r->modules[i].first == info->index) r->devices[i].isCombined = true;
        }
    }
}

} // namespace

std::vector<PulseDeviceInfo> PulseAudioContext::sources() {
    impl_->requireWaitableThread();
    LoopLock lock(impl_->loop);
    ListRequest request;
    request.impl = impl_.get();
    request.loop = impl_->loop;
    impl_->finish(pa_context_get_source_info_list(impl_->context, sourceEntry, &request), request.done, "Listing sources");
    return std::move(request.devices);
}

std::vector<PulseDeviceInfo> PulseAudioContext::sinks() {
    impl_->requireWaitableThread();
    LoopLock lock(impl_->loop);
    ListRequest request;
    request.impl = impl_.get();
    request.loop = impl_->loop;
    impl_->finish(pa_context_get_sink_info_list(impl_->context, sinkEntry, &request), request.done, "Listing sinks");
    request.done = false;
    impl_->finish(pa_context_get_module_info_list(impl_->context, moduleEntry, &request), request.done, "Listing modules");
    return std::move(request.devices);
}

std::optional<PulseDeviceInfo> PulseAudioContext::source(const std::string& name) {
    for (auto& device : sources()) {
        if (device.name == name) return std::move(device);
    }
    return std::nullopt;
}

std::optional<PulseDeviceInfo> PulseAudioContext::sink(const std::string& name) {
    for (auto& device : sinks()) {
        if (device.name == name) return std::move(device);
    }
    return std::nullopt;
}

std::optional<PulseDeviceInfo> PulseAudioContext::sourceByIndex(std::uint32_t index) {
    for (auto& device : sources()) {
        if (device.index == index) return std::move(device);
    }
    return std::nullopt;
}

std::optional<PulseDeviceInfo> PulseAudioContext::sinkByIndex(std::uint32_t index) {
    for (auto& device : sinks()) {
        if (device.index == index) return std::move(device);
    }
    return std::nullopt;
}

namespace {

struct SuccessRequest {
    pa_threaded_mainloop* loop;
    bool done = false;
    bool success = false;
};

void successAnswer(pa_context*, int success, void* userdata) {
    auto* r = static_cast<SuccessRequest*>(userdata);
    r->success = success != 0;
    r->done = true;
    pa_threaded_mainloop_signal(r->loop, 0);
}

} // namespace

void PulseAudioContext::setDefaultSource(const std::string& name) {
    impl_->requireWaitableThread();
    LoopLock lock(impl_->loop);
    SuccessRequest request{impl_->loop};
    impl_->finish(pa_context_set_default_source(impl_->context, name.c_str(), successAnswer, &request), request.done,
                  "Setting the default source");
    if (!request.success) throw errorFor(impl_->context, PulseAudioError::operationFailed, "Setting the default source");
}

void PulseAudioContext::setDefaultSink(const std::string& name) {
    impl_->requireWaitableThread();
    LoopLock lock(impl_->loop);
    SuccessRequest request{impl_->loop};
    impl_->finish(pa_context_set_default_sink(impl_->context, name.c_str(), successAnswer, &request), request.done,
                  "Setting the default sink");
    if (!request.success) throw errorFor(impl_->context, PulseAudioError::operationFailed, "Setting the default sink");
}

void PulseAudioContext::setEventHandler(EventHandler handler) {
    const bool subscribe = [&] {
        LoopLock lock(impl_->loop);
        impl_->handler = std::move(handler);
        return impl_->handler && !impl_->subscribed;
    }();
    if (!subscribe) return;
    const auto info = serverInfo();
    impl_->requireWaitableThread();
    LoopLock lock(impl_->loop);
    impl_->defaultSource = info.defaultSourceName;
    impl_->defaultSink = info.defaultSinkName;
    pa_context_set_subscribe_callback(impl_->context, Impl::subscription, impl_.get());
    SuccessRequest request{impl_->loop};
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    impl_->finish(pa_context_subscribe(impl_->context, mask, successAnswer, &request), request.done,
                  "Subscribing to device changes");
    impl_->subscribed = true;
}

// ---- Streams

struct PulseRecordStream::Impl {
    std::shared_ptr<PulseAudioContext::Impl> context;
    pa_stream* stream = nullptr;
    PulseAudioContext::RecordOptions options;
    std::uint32_t bytesPerFrame = 0;
    bool ready = false;
    bool failed = false;

    ~Impl() {
        if (!stream) return;
        LoopLock lock(context->loop);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    static void readable(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data, some bytes) is handed on as such (a null
            // pointer), so the reader can keep its timing.
            if (self->options.onData && self->bytesPerFrame > 0) {
                self->options.onData(static_cast<const float*>(data),
                                     static_cast<std::uint32_t>(bytes / self->bytesPerFrame));
            }
            pa_stream_drop(stream);
        }
    }

    static void stateChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: self->ready = true; break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            if (!self->failed) {
                self->failed = true;
                if (self->ready && self->options.onEvent) self->options.onEvent(PulseStreamEvent::failed);
            }
            break;
        default: break;
        }
        pa_threaded_mainloop_signal(self->context->loop, 0);
    }

    static void moved(pa_stream*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (self->options.onEvent) self->options.onEvent(PulseStreamEvent::moved);
    }
};

PulseRecordStream::PulseRecordStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseRecordStream::~PulseRecordStream() = default;

std::string PulseRecordStream::sourceName() const {
    LoopLock lock(impl_->context->loop);
    const char* name = pa_stream_get_device_name(impl_->stream);
    return name ? name : "";
}

std::unique_ptr<PulseRecordStream> PulseAudioContext::openRecordStream(RecordOptions options) {
    impl_->requireWaitableThread();
    if (options.sampleRate == 0 || options.channels == 0 || options.channels > PA_CHANNELS_MAX) {
        throw PulseAudioError(PulseAudioError::streamFailed, "Unusable capture format");
    }
    auto stream = std::make_shared<PulseRecordStream::Impl>();
    stream->context = impl_;
    stream->options = std::move(options);
    stream->bytesPerFrame = 4 * stream->options.channels;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, stream->options.sampleRate,
                              static_cast<std::uint8_t>(stream->options.channels)};
    LoopLock lock(impl_->loop);
    if (impl_->dead) throw PulseAudioError(PulseAudioError::disconnected, "The sound server is gone");
    pa_proplist* properties = makeProplist(stream->options.properties);
    stream->stream = pa_stream_new_with_proplist(impl_->context, "Voxlet recording", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream->stream) throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not make a capture stream");
    pa_stream_set_state_callback(stream->stream, PulseRecordStream::Impl::stateChanged, stream.get());
    pa_stream_set_read_callback(stream->stream, PulseRecordStream::Impl::readable, stream.get());
    pa_stream_set_moved_callback(stream->stream, PulseRecordStream::Impl::moved, stream.get());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = stream->options.fragmentFrames > 0 ? stream->options.fragmentFrames * stream->bytesPerFrame
                                                             : static_cast<std::uint32_t>(-1);
    const char* device = stream->options.sourceName ? stream->options.sourceName->c_str() : nullptr;
    if (pa_stream_connect_record(stream->stream, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not start capture");
    }
    const bool ready = impl_->waitUntil([&] { return stream->ready || stream->failed; });
    if (!ready || stream->failed) {
        if (!ready) throw PulseAudioError(PulseAudioError::timedOut, "The sound server did not start capture in time");
        throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not start capture");
    }
    return std::make_unique<PulseRecordStream>(std::move(stream));
}

struct PulsePlaybackStream::Impl {
    struct Pending {
        std::uint64_t endByte;
        std::function<void()> played;
        bool confirmed = false;
    };
    // A stretch of what a pulled stream wrote: its fill's audio, or the
    // silence the stream padded a short fill with.
    struct Stretch {
        std::uint64_t bytes;
        bool audio;
    };
    // What a write at the server's read point replaces.
    enum class Replacing {
        silence, // only silence lies past the read point: the fill's new audio goes there
        audio,   // the fill's audio not yet read comes back to it
        dropped, // what is queued is dropped and its marks complete at once
    };

    std::shared_ptr<PulseAudioContext::Impl> context;
    pa_stream* stream = nullptr;
    pa_sample_spec spec{};
    PulseAudioContext::PlaybackOptions options;
    std::deque<Pending> pending;
    // Completions of drain requests, in request order (the server answers
    // them in that order).
    std::deque<std::function<void()>> drains;
    // The drain requests still open, in the order of `drains` (a reference
    // each): the stream's end cancels them, since a drain answered before
    // the server has taken the stream down would still call back.
    std::deque<pa_operation*> drainRequests;
    pa_time_event* poll = nullptr;
    bool pollArmed = false;
    bool ready = false;
    bool failed = false;

    // A pulled stream counts the server's queue in its own bytes: it never
    // runs dry (a sound server that has to start a stream again may drop or
    // repeat a few frames at the seam), so a short fill is padded with
    // silence, and that silence is replaced as soon as the fill has audio
    // again, by a write at the server's read point rather than behind what
    // is queued. Where such a write lands is learnt from the next timing
    // answer; until then what follows it is counted from it (`located` is
    // false) and marks it may have replaced are held.
    std::uint64_t writeEnd = 0;
    bool located = true;
    std::uint64_t sinceAnchor = 0;
    std::uint64_t replacedEnd = 0;
    Replacing replacing = Replacing::silence;
    std::uint64_t writtenStart = 0;
    std::deque<Stretch> written;  // [writtenStart, writeEnd), while located
    std::deque<Stretch> unplaced; // from the anchor on, while not located
    std::deque<Pending> unplacedMarks;
    std::deque<Pending> held;
    std::uint64_t trailingSilence = 0;        // bytes of padding at the end of what is written
    std::optional<std::uint64_t> readPoint;   // a point the server is known to have read
    bool replaceWanted = false;               // a kick waits for the server to read up to the padding
    bool kickWanted = false;                  // a kick came while a write was not located
    std::optional<Replacing> takeBackWanted;  // so did a take-back
    pa_operation* timingRequest = nullptr;    // the timing question that locates it (or confirms a mark)
    bool awaitingConfirmation = false;        // a confirmed mark waits for the server's answer

    std::uint64_t frameBytes() const { return 4u * spec.channels; }

    ~Impl() {
        std::deque<Pending> left;
        std::deque<std::function<void()>> undrained;
        if (stream) {
            LoopLock lock(context->loop);
            stopPolling();
            if (timingRequest) {
                pa_operation_cancel(timingRequest);
                pa_operation_unref(timingRequest);
                timingRequest = nullptr;
            }
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            // The drain requests still open never call back: their answer may
            // come before the server has taken the stream down.
            releaseDrainRequests(true);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            left = takeAllMarks();
            undrained.swap(drains);
        }
        for (auto& entry : left) {
            if (entry.played) entry.played();
        }
        for (auto& drained : undrained) {
            if (drained) drained();
        }
    }

    // With the lock held: every mark still waiting, in order.
    std::deque<Pending> takeAllMarks() {
        awaitingConfirmation = false;
        std::deque<Pending> all;
        all.swap(pending);
        for (auto& entry : held) all.push_back(std::move(entry));
        for (auto& entry : unplacedMarks) all.push_back(std::move(entry));
        held.clear();
        unplacedMarks.clear();
        return all;
    }

    bool hasMarks() const { return !pending.empty() || !held.empty() || !unplacedMarks.empty(); }

    // With the lock held.
    void releaseDrainRequests(bool cancel) {
        for (pa_operation* request : std::exchange(drainRequests, {})) {
            if (cancel) pa_operation_cancel(request);
            pa_operation_unref(request);
        }
    }

    static void drainedCallback(pa_stream*, int, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (self->drains.empty()) return;
        auto drained = std::move(self->drains.front());
        self->drains.pop_front();
        if (!self->drainRequests.empty()) {
            pa_operation_unref(self->drainRequests.front());
            self->drainRequests.pop_front();
        }
        self->completePlayed(true);
        if (drained) drained();
    }

    void stopPolling() {
        pollArmed = false;
        if (!poll) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(context->loop);
        api->time_free(poll);
        poll = nullptr;
    }

    // With the lock held: the bytes the server has played, by its clock.
    std::optional<std::uint64_t> playedBytes() const {
        pa_usec_t time = 0;
        if (pa_stream_get_time(stream, &time) < 0) return std::nullopt;
        return static_cast<std::uint64_t>(pa_usec_to_bytes(time, &spec));
    }

    // With the lock held: completes what the server has played.
    void completePlayed(bool all) {
        if (all) {
            for (auto& entry : takeAllMarks()) {
                if (entry.played) entry.played();
            }
            return;
        }
        const auto played = playedBytes();
        if (!played) return;
        awaitingConfirmation = false;
        while (!pending.empty() && pending.front().endByte <= *played) {
            if (pending.front().confirmed && !serverReportsPlayed(pending.front().endByte)) {
                // The server's next answer decides (it calls this again).
                awaitingConfirmation = true;
                askTiming();
                break;
            }
            auto entry = std::move(pending.front());
            pending.pop_front();
            if (entry.played) entry.played();
        }
        // What has been played can no longer be replaced.
        while (!written.empty() && writtenStart + written.front().bytes <= *played) {
            writtenStart += written.front().bytes;
            written.pop_front();
        }
    }

    // With the lock held: whether the server's own last timing answer (no
    // estimate since) puts its play position at or past `byte`.
    bool serverReportsPlayed(std::uint64_t byte) const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->read_index_corrupt || timing->read_index <= 0) return false;
        const auto read = static_cast<std::uint64_t>(timing->read_index);
        const std::uint64_t latency = pa_usec_to_bytes(timing->sink_usec, &spec);
        return read > latency && read - latency >= byte;
    }

    // Arms the poll unless it is armed already: writes that come more often
    // than the poll must not keep pushing it back. The poll comes when the
    // first pending frame is due to be heard (or the padding a kick waits
    // for), 20 ms later at most.
    void schedulePoll() {
        if (pollArmed) return;
        pollArmed = true;
        pa_usec_t delay = 20 * PA_USEC_PER_MSEC;
        if (const auto played = playedBytes()) {
            std::optional<std::uint64_t> next;
            if (!pending.empty()) next = pending.front().endByte;
            if (replaceWanted && located) {
                const std::uint64_t silenceStart = writeEnd - trailingSilence;
                next = next ? std::min(*next, silenceStart) : silenceStart;
            }
            // A mark waiting for the server's answer is looked at again as
            // that answer comes; the poll only keeps an eye on it meanwhile.
            if (next && !awaitingConfirmation) {
                const std::uint64_t due = *next > *played ? *next - *played : 0;
                delay = std::clamp<pa_usec_t>(pa_bytes_to_usec(due, &spec) + 500, PA_USEC_PER_MSEC, delay);
            }
        }
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(context->loop);
        struct timeval when {};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, delay);
        if (poll) api->time_restart(poll, &when);
        else poll = api->time_new(api, &when, polled, this);
    }

    static void polled(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->pollArmed = false;
        self->completePlayed(false);
        if (self->replaceWanted) {
            self->replaceWanted = false;
            self->kickNow();
        }
        if (self->hasMarks() || self->replaceWanted) self->schedulePoll();
    }

    static void underflow(pa_stream*, void* userdata) {
        // Everything written has been played.
        static_cast<Impl*>(userdata)->completePlayed(true);
    }

    // The server has room: the filler gives what it has, up to that much.
    std::vector<float> block;
    std::vector<PulseAudioContext::PlaybackMark> marks;

    static void requested(pa_stream*, std::size_t bytes, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // While a kick waits to replace the padding, the fill's audio is
        // kept for that write.
        self->pull(bytes, !self->replaceWanted, PA_SEEK_RELATIVE);
    }

    // With the lock held: writes `bytes` at `seek`, the fill's audio first
    // (when `askFill`), silence after it. True when something was written.
    bool pull(std::size_t bytes, bool askFill, pa_seek_mode_t seek, std::uint64_t at = 0) {
        if (failed || !options.fill) return false;
        const std::size_t fb = frameBytes();
        const auto frames = static_cast<std::uint32_t>(bytes / fb);
        if (frames == 0) return false;
        block.assign(static_cast<std::size_t>(frames) * spec.channels, 0.0f);
        marks.clear();
        const std::uint32_t filled = askFill ? std::min(options.fill(block.data(), frames, marks), frames) : 0;
        const std::size_t size = static_cast<std::size_t>(frames) * fb;
        if (pa_stream_write(stream, block.data(), size, nullptr, static_cast<std::int64_t>(at), seek) < 0) {
            for (auto& mark : marks) {
                if (mark.played) mark.played();
            }
            marks.clear();
            return false;
        }
        if (seek == PA_SEEK_RELATIVE_ON_READ) {
            located = false;
            sinceAnchor = 0;
            unplaced.clear();
            trailingSilence = 0;
        } else if (seek == PA_SEEK_ABSOLUTE) {
            // Over the padding at the end, from `at` on.
            truncateWritten(at);
            writeEnd = at;
            trailingSilence = 0;
        }
        const std::uint64_t start = located ? writeEnd : sinceAnchor;
        auto& stretches = located ? written : unplaced;
        auto& into = located ? pending : unplacedMarks;
        for (auto& mark : marks) {
            into.push_back({start + static_cast<std::uint64_t>(std::min(mark.frame, filled)) * fb, std::move(mark.played),
                            mark.confirmed});
        }
        marks.clear();
        const std::uint64_t audio = static_cast<std::uint64_t>(filled) * fb;
        if (audio > 0) stretches.push_back({audio, true});
        if (size > audio) stretches.push_back({size - audio, false});
        trailingSilence = audio > 0 ? size - audio : trailingSilence + size;
        if (located) writeEnd += size;
        else sinceAnchor += size;
        if (hasMarks()) schedulePoll();
        return true;
    }

    // With the lock held: forgets what was written from `at` on.
    void truncateWritten(std::uint64_t at) {
        std::uint64_t position = writtenStart;
        std::deque<Stretch> kept;
        for (auto& stretch : written) {
            if (position >= at) break;
            kept.push_back({std::min(stretch.bytes, at - position), stretch.audio});
            position += stretch.bytes;
        }
        // Read past what was counted: only possible after a gap.
        if (position < at) kept.push_back({at - position, false});
        written.swap(kept);
    }

    // With the lock held: a point the server has surely not read yet; what
    // lies from there on can still be rewritten where it is.
    std::uint64_t unreadFrom(std::uint64_t played) const {
        std::uint64_t ahead = pa_usec_to_bytes(25 * PA_USEC_PER_MSEC, &spec);
        if (const pa_timing_info* timing = pa_stream_get_timing_info(stream)) {
            ahead += pa_usec_to_bytes(timing->sink_usec, &spec);
            if (!timing->read_index_corrupt && timing->read_index > 0) {
                return std::max(played, static_cast<std::uint64_t>(timing->read_index)) + ahead;
            }
        }
        return played + ahead;
    }

    // With the lock held: a pulled stream takes the fill's audio now.
    void kickNow() {
        if (failed || !options.fill) return;
        if (!located) {
            kickWanted = true;
            return;
        }
        if (trailingSilence > 0) {
            const std::uint64_t silenceStart = writeEnd - trailingSilence;
            if (const auto played = playedBytes()) {
                // Only silence lies past the server's read point once it has
                // read (or played) up to the padding: new audio goes there.
                if ((readPoint && *readPoint >= silenceStart) || *played >= silenceStart) {
                    replaceFromRead(Replacing::silence, *played);
                    return;
                }
                // Well ahead of the server's read point, the audio follows
                // the last audio directly.
                if (silenceStart >= unreadFrom(*played)) {
                    replaceAt(silenceStart);
                    return;
                }
                replaceWanted = true;
                schedulePoll();
                return;
            }
        }
        const std::size_t writable = pa_stream_writable_size(stream);
        if (writable == static_cast<std::size_t>(-1) || !pull(writable, true, PA_SEEK_RELATIVE)) return;
        // Below the prebuffer a stream that ran dry would wait for more.
        if (pa_operation* op = pa_stream_trigger(stream, nullptr, nullptr)) pa_operation_unref(op);
    }

    // With the lock held: writes the fill's audio over the padding from
    // `at` (where it starts) on.
    void replaceAt(std::uint64_t at) {
        replaceWanted = false;
        // Marks in the padding belong where it starts.
        for (auto& entry : pending) entry.endByte = std::min(entry.endByte, at);
        const std::uint64_t bytes = writeEnd - at;
        pull(static_cast<std::size_t>(bytes), true, PA_SEEK_ABSOLUTE, at);
    }

    // With the lock held: rewrites what is queued from the server's read
    // point on, a little past what it holds (what it has read but not yet
    // played still plays), and never less than the queue it keeps, so a
    // busy moment right after finds as much queued as before.
    void replaceFromRead(Replacing what, std::uint64_t played) {
        replaceWanted = false;
        const std::uint64_t margin = pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec);
        const std::uint64_t queued = writeEnd > played ? writeEnd - played : 0;
        const std::uint64_t fb = frameBytes();
        const std::uint64_t target = static_cast<std::uint64_t>(options.targetLatencyFrames) * fb;
        const std::uint64_t bytes = (std::max(queued, target) + margin + fb - 1) / fb * fb;
        std::deque<Pending> dropped;
        if (what == Replacing::dropped) {
            dropped = takeAllMarks();
        } else {
            // Marks past what has been played may lie past the read point:
            // held until the write is located.
            while (!pending.empty() && pending.back().endByte > played) {
                held.push_front(std::move(pending.back()));
                pending.pop_back();
            }
        }
        replacedEnd = writeEnd;
        replacing = what;
        if (pull(static_cast<std::size_t>(bytes), what == Replacing::silence, PA_SEEK_RELATIVE_ON_READ)) {
            askTiming();
        } else {
            for (auto& entry : held) pending.push_back(std::move(entry));
            held.clear();
        }
        for (auto& entry : dropped) {
            if (entry.played) entry.played();
        }
    }

    // With the lock held: the server reads on from where it was, and the
    // fill's audio it has not read comes back to the fill.
    void takeBack(Replacing what) {
        if (failed || !options.fill) return;
        if (!located) {
            takeBackWanted = takeBackWanted == Replacing::dropped ? Replacing::dropped : what;
            if (what == Replacing::dropped) {
                // Nothing the write in flight replaced goes back to the fill.
                replacing = Replacing::dropped;
                for (auto& entry : takeAllMarks()) {
                    if (entry.played) entry.played();
                }
            }
            return;
        }
        if (const auto played = playedBytes()) {
            replaceFromRead(what, *played);
        } else if (what == Replacing::dropped) {
            completePlayed(true);
        }
    }

    // The audio bytes of what is written in [from, to).
    std::uint64_t audioBetween(std::uint64_t from, std::uint64_t to) const {
        std::uint64_t audio = 0;
        std::uint64_t at = writtenStart;
        for (const auto& stretch : written) {
            const std::uint64_t end = at + stretch.bytes;
            if (stretch.audio && end > from && at < to) audio += std::min(end, to) - std::max(at, from);
            at = end;
        }
        return audio;
    }

    // With the lock held: asks the server where its queue stands.
    void askTiming() {
        if (timingRequest) return;
        timingRequest = pa_stream_update_timing_info(stream, timingAnswered, this);
    }

    static void timingAnswered(pa_stream*, int, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (self->timingRequest) {
            pa_operation_unref(self->timingRequest);
            self->timingRequest = nullptr;
        }
        self->locate();
        if (self->awaitingConfirmation) {
            self->completePlayed(false);
            if (self->hasMarks()) self->schedulePoll();
        }
    }

    // With the lock held: places the write made at the read point.
    void locate() {
        if (located || failed) return;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->write_index_corrupt || timing->write_index < static_cast<std::int64_t>(sinceAnchor)) {
            askTiming();
            return;
        }
        const std::uint64_t fb = frameBytes();
        const std::uint64_t anchor =
            std::max(static_cast<std::uint64_t>(timing->write_index) - sinceAnchor, writtenStart);
        // What the write replaced: from the anchor to what was queued then.
        std::uint64_t takenAudio = 0;
        std::vector<PulseAudioContext::PlaybackMark> taken;
        if (replacing == Replacing::audio && anchor < replacedEnd) {
            takenAudio = audioBetween(anchor, replacedEnd);
        }
        std::deque<Pending> replacedMarks;
        for (auto& entry : held) {
            if (entry.endByte <= anchor) pending.push_back(std::move(entry));
            else replacedMarks.push_back(std::move(entry));
        }
        held.clear();
        for (auto& entry : replacedMarks) {
            if (replacing == Replacing::audio) {
                const auto frame = static_cast<std::uint32_t>(audioBetween(anchor, entry.endByte) / fb);
                taken.push_back({frame, std::move(entry.played), entry.confirmed});
            } else if (entry.played) {
                entry.played();
            }
        }
        // Everything from the anchor on is what was written since.
        truncateWritten(anchor);
        for (auto& stretch : unplaced) written.push_back(stretch);
        unplaced.clear();
        for (auto& entry : unplacedMarks) {
            pending.push_back({anchor + entry.endByte, std::move(entry.played), entry.confirmed});
        }
        unplacedMarks.clear();
        writeEnd = anchor + sinceAnchor;
        located = true;
        if (trailingSilence >= sinceAnchor) readPoint = anchor;
        if (takenAudio > 0 || !taken.empty()) {
            if (options.takeBack) {
                options.takeBack(static_cast<std::uint32_t>(takenAudio / fb), std::move(taken));
            } else {
                for (auto& mark : taken) {
                    if (mark.played) mark.played();
                }
            }
        }
        if (hasMarks()) schedulePoll();
        if (const auto wanted = std::exchange(takeBackWanted, std::nullopt)) takeBack(*wanted);
        if (std::exchange(kickWanted, false)) kickNow();
    }

    static void stateChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: self->ready = true; break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            if (!self->failed) {
                self->failed = true;
                self->completePlayed(true);
                self->releaseDrainRequests(false);
                for (auto& drained : std::exchange(self->drains, {})) {
                    if (drained) drained();
                }
                if (self->ready && self->options.onEvent) self->options.onEvent(PulseStreamEvent::failed);
            }
            break;
        default: break;
        }
        pa_threaded_mainloop_signal(self->context->loop, 0);
    }
};

PulsePlaybackStream::PulsePlaybackStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulsePlaybackStream::~PulsePlaybackStream() = default;

void PulsePlaybackStream::write(const float* interleaved, std::uint32_t frames, std::function<void()> played) {
    bool completeNow = false;
    {
        LoopLock lock(impl_->context->loop);
        const std::size_t bytes = static_cast<std::size_t>(frames) * 4 * impl_->spec.channels;
        if (impl_->failed || bytes == 0 ||
            pa_stream_write(impl_->stream, interleaved, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            completeNow = true;
        } else {
            std::uint64_t end = 0;
            const pa_timing_info* timing = pa_stream_get_timing_info(impl_->stream);
            if (timing && !timing->write_index_corrupt) end = static_cast<std::uint64_t>(timing->write_index);
            impl_->pending.push_back({end, std::move(played)});
            impl_->schedulePoll();
        }
    }
    if (completeNow && played) played();
}

void PulsePlaybackStream::flush() {
    std::deque<Impl::Pending> left;
    {
        LoopLock lock(impl_->context->loop);
        if (impl_->options.fill) {
            // A pulled stream keeps running: silence replaces what is queued.
            impl_->takeBack(Impl::Replacing::dropped);
            left = impl_->takeAllMarks();
        } else {
            if (pa_operation* op = pa_stream_flush(impl_->stream, nullptr, nullptr)) pa_operation_unref(op);
            left.swap(impl_->pending);
            impl_->stopPolling();
        }
    }
    for (auto& entry : left) {
        if (entry.played) entry.played();
    }
}

void PulsePlaybackStream::takeBack() {
    LoopLock lock(impl_->context->loop);
    impl_->takeBack(Impl::Replacing::audio);
}

void PulsePlaybackStream::drain(std::function<void()> drained) {
    {
        LoopLock lock(impl_->context->loop);
        if (!impl_->failed) {
            if (pa_operation* op = pa_stream_drain(impl_->stream, Impl::drainedCallback, impl_.get())) {
                impl_->drains.push_back(std::move(drained));
                impl_->drainRequests.push_back(op);
                return;
            }
        }
    }
    if (drained) drained();
}

bool PulsePlaybackStream::hasPending() const {
    LoopLock lock(impl_->context->loop);
    return impl_->hasMarks();
}

void PulsePlaybackStream::kick() {
    LoopLock lock(impl_->context->loop);
    impl_->kickNow();
}

std::unique_ptr<PulsePlaybackStream> PulseAudioContext::openPlaybackStream(PlaybackOptions options) {
    impl_->requireWaitableThread();
    if (options.sampleRate == 0 || options.channels == 0 || options.channels > PA_CHANNELS_MAX) {
        throw PulseAudioError(PulseAudioError::streamFailed, "Unusable playback format");
    }
    auto stream = std::make_shared<PulsePlaybackStream::Impl>();
    stream->context = impl_;
    stream->options = std::move(options);
    stream->spec = pa_sample_spec{PA_SAMPLE_FLOAT32LE, stream->options.sampleRate,
                                  static_cast<std::uint8_t>(stream->options.channels)};
    LoopLock lock(impl_->loop);
    if (impl_->dead) throw PulseAudioError(PulseAudioError::disconnected, "The sound server is gone");
    pa_proplist* properties = makeProplist(stream->options.properties);
    stream->stream = pa_stream_new_with_proplist(impl_->context, "Voxlet playback", &stream->spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!stream->stream) throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not make a playback stream");
    pa_stream_set_state_callback(stream->stream, PulsePlaybackStream::Impl::stateChanged, stream.get());
    pa_stream_set_underflow_callback(stream->stream, PulsePlaybackStream::Impl::underflow, stream.get());
    pa_buffer_attr attributes{};
    const pa_buffer_attr* requestedAttributes = nullptr;
    if (stream->options.fill) {
        pa_stream_set_write_callback(stream->stream, PulsePlaybackStream::Impl::requested, stream.get());
        if (stream->options.targetLatencyFrames > 0) {
            const std::uint32_t frameBytes = 4u * stream->options.channels;
            attributes.maxlength = static_cast<std::uint32_t>(-1);
            attributes.tlength = stream->options.targetLatencyFrames * frameBytes;
            attributes.prebuf = static_cast<std::uint32_t>(-1);
            attributes.minreq = std::max<std::uint32_t>(1, stream->options.targetLatencyFrames / 4) * frameBytes;
            attributes.fragsize = static_cast<std::uint32_t>(-1);
            requestedAttributes = &attributes;
        }
    }
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream->stream, nullptr, requestedAttributes, flags, nullptr, nullptr) < 0) {
        throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not start playback");
    }
    const bool ready = impl_->waitUntil([&] { return stream->ready || stream->failed; });
    if (!ready || stream->failed) {
        if (!ready) throw PulseAudioError(PulseAudioError::timedOut, "The sound server did not start playback in time");
        throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not start playback");
    }
    return std::make_unique<PulsePlaybackStream>(std::move(stream));
}

} // namespace voxlet
