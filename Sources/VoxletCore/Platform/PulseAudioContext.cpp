#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <deque>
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

void sourceEntry(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* r = static_cast<ListRequest*>(userdata);
    if (eol != 0 || !info) {
        r->done = true;
        pa_threaded_mainloop_signal(r->loop, 0);
        return;
    }
    PulseDeviceInfo device;
    device.index = info->index;
    device.name = info->name ? info->name : "";
    device.description = info->description ? info->description : "";
    device.isSource = true;
    device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    device.sampleRate = info->sample_spec.rate;
    device.channels = info->sample_spec.channels;
    device.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
    device.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    device.api = property(info->proplist, PA_PROP_DEVICE_API);
    r->devices.push_back(std::move(device));
}

void sinkEntry(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* r = static_cast<ListRequest*>(userdata);
    if (eol != 0 || !info) {
        r->done = true;
        pa_threaded_mainloop_signal(r->loop, 0);
        return;
    }
    PulseDeviceInfo device;
    device.index = info->index;
    device.name = info->name ? info->name : "";
    device.description = info->description ? info->description : "";
    device.sampleRate = info->sample_spec.rate;
    device.channels = info->sample_spec.channels;
    device.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
    device.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    device.api = property(info->proplist, PA_PROP_DEVICE_API);
    // The owning module's name is looked up below; keep its index meanwhile.
    device.isCombined = false;
    r->modules.emplace_back(info->owner_module, device.name);
    r->devices.push_back(std::move(device));
}

void moduleEntry(pa_context*, const pa_module_info* info, int eol, void* userdata) {
    auto* r = static_cast<ListRequest*>(userdata);
    if (eol != 0 || !info) {
        r->done = true;
        pa_threaded_mainloop_signal(r->loop, 0);
        return;
    }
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
    };

    std::shared_ptr<PulseAudioContext::Impl> context;
    pa_stream* stream = nullptr;
    pa_sample_spec spec{};
    PulseAudioContext::PlaybackOptions options;
    std::deque<Pending> pending;
    // Completions of drain requests, in request order (the server answers
    // them in that order).
    std::deque<std::function<void()>> drains;
    pa_time_event* poll = nullptr;
    bool pollArmed = false;
    bool ready = false;
    bool failed = false;

    ~Impl() {
        std::deque<Pending> left;
        std::deque<std::function<void()>> undrained;
        if (stream) {
            LoopLock lock(context->loop);
            stopPolling();
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            // Cancels the drain requests still open: their callbacks never run.
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            left.swap(pending);
            undrained.swap(drains);
        }
        for (auto& entry : left) {
            if (entry.played) entry.played();
        }
        for (auto& drained : undrained) {
            if (drained) drained();
        }
    }

    static void drainedCallback(pa_stream*, int, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (self->drains.empty()) return;
        auto drained = std::move(self->drains.front());
        self->drains.pop_front();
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

    // With the lock held: completes what the server has played.
    void completePlayed(bool all) {
        std::uint64_t playedBytes = 0;
        if (!all) {
            pa_usec_t time = 0;
            if (pa_stream_get_time(stream, &time) < 0) return;
            playedBytes = pa_usec_to_bytes(time, &spec);
        }
        while (!pending.empty() && (all || pending.front().endByte <= playedBytes)) {
            auto entry = std::move(pending.front());
            pending.pop_front();
            if (entry.played) entry.played();
        }
    }

    // Arms the poll unless it is armed already: writes that come more often
    // than the poll must not keep pushing it back. The poll comes when the
    // first pending frame is due to be heard, 20 ms later at most.
    void schedulePoll() {
        if (pollArmed) return;
        pollArmed = true;
        pa_usec_t delay = 20 * PA_USEC_PER_MSEC;
        pa_usec_t time = 0;
        if (!pending.empty() && pa_stream_get_time(stream, &time) >= 0) {
            const std::uint64_t played = pa_usec_to_bytes(time, &spec);
            const std::uint64_t due = pending.front().endByte > played ? pending.front().endByte - played : 0;
            delay = std::clamp<pa_usec_t>(pa_bytes_to_usec(due, &spec) + 500, PA_USEC_PER_MSEC, delay);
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
        if (!self->pending.empty()) self->schedulePoll();
    }

    static void underflow(pa_stream*, void* userdata) {
        // Everything written has been played.
        static_cast<Impl*>(userdata)->completePlayed(true);
    }

    // The server has room: the filler gives what it has, up to that much.
    // A stream that ran dry waits for kick() to start it again.
    std::vector<float> block;
    std::vector<PulseAudioContext::PlaybackMark> marks;

    static void requested(pa_stream*, std::size_t bytes, void* userdata) {
        static_cast<Impl*>(userdata)->pull(bytes);
    }

    // With the lock held; true when something was written.
    bool pull(std::size_t bytes) {
        if (failed || !options.fill) return false;
        const std::size_t frameBytes = 4u * spec.channels;
        const auto frames = static_cast<std::uint32_t>(bytes / frameBytes);
        if (frames == 0) return false;
        block.assign(static_cast<std::size_t>(frames) * spec.channels, 0.0f);
        marks.clear();
        const std::uint32_t filled = std::min(options.fill(block.data(), frames, marks), frames);
        if (filled == 0) {
            // Marks at the start of nothing: played as soon as what is queued is.
            for (auto& mark : marks) pending.push_back({lastWriteEnd(), std::move(mark.played)});
            marks.clear();
            if (!pending.empty()) schedulePoll();
            return false;
        }
        const std::size_t size = static_cast<std::size_t>(filled) * frameBytes;
        if (pa_stream_write(stream, block.data(), size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            for (auto& mark : marks) {
                if (mark.played) mark.played();
            }
            marks.clear();
            return false;
        }
        const std::uint64_t end = lastWriteEnd();
        for (auto& mark : marks) {
            const std::uint64_t after = static_cast<std::uint64_t>(filled - std::min(mark.frame, filled)) * frameBytes;
            pending.push_back({end >= after ? end - after : 0, std::move(mark.played)});
        }
        marks.clear();
        if (!pending.empty()) schedulePoll();
        return true;
    }

    std::uint64_t lastWriteEnd() const {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        return timing && !timing->write_index_corrupt ? static_cast<std::uint64_t>(timing->write_index) : 0;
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
        if (pa_operation* op = pa_stream_flush(impl_->stream, nullptr, nullptr)) pa_operation_unref(op);
        left.swap(impl_->pending);
        impl_->stopPolling();
    }
    for (auto& entry : left) {
        if (entry.played) entry.played();
    }
}

void PulsePlaybackStream::drain(std::function<void()> drained) {
    {
        LoopLock lock(impl_->context->loop);
        if (!impl_->failed) {
            if (pa_operation* op = pa_stream_drain(impl_->stream, Impl::drainedCallback, impl_.get())) {
                impl_->drains.push_back(std::move(drained));
                pa_operation_unref(op);
                return;
            }
        }
    }
    if (drained) drained();
}

bool PulsePlaybackStream::hasPending() const {
    LoopLock lock(impl_->context->loop);
    return !impl_->pending.empty();
}

void PulsePlaybackStream::kick() {
    LoopLock lock(impl_->context->loop);
    if (impl_->failed || !impl_->options.fill) return;
    const std::size_t writable = pa_stream_writable_size(impl_->stream);
    if (writable == static_cast<std::size_t>(-1) || !impl_->pull(writable)) return;
    // Below the prebuffer a stream that ran dry would wait for more.
    if (pa_operation* op = pa_stream_trigger(impl_->stream, nullptr, nullptr)) pa_operation_unref(op);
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
