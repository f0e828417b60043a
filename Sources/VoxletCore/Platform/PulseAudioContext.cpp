/*
 * Makes blocking calls out of PulseAudio's asynchronous API. A threaded main loop runs the
 * callbacks on its own thread; a caller takes the loop lock, starts an operation with a request
 * object on its stack, and waits in finish() until the callback has filled the request, set its
 * done flag and signalled the loop. Connection state, the handler and the last known default
 * devices are shared between the two sides under that lock. Server events travel the other way,
 * from the subscription callback to the event handler, and so arrive on the loop's thread, where
 * no request may wait.
 */
#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include "VoxletCore/Platform/detail/PulseAudioContextImpl.hpp"

#include <optional>
#include <utility>

namespace voxlet {

using namespace pulse_detail;

namespace pulse_detail {

// Runs on the loop's thread when the timer fires. The flag tells the woken waiter that time ran
// out; the signal alone says only that something changed.
void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

// The context's last error decides the code where it is specific: PA_ERR_ACCESS gives accessDenied
// even if the caller passed operationFailed. The fallback serves the other errors and a missing
// context. Call it before another request can replace that last error.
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

// The caller owns the list and must free it.
pa_proplist* makeProplist(const std::map<std::string, std::string>& properties) {
    pa_proplist* list = pa_proplist_new();
    for (const auto& [key, value] : properties) pa_proplist_sets(list, key.c_str(), value.c_str());
    return list;
}

} // namespace pulse_detail

namespace {

// The list owns the text it returns, so it is copied here; a missing list or key becomes an empty
// string.
std::string property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

} // namespace

PulseAudioContext::Impl::~Impl() {
    // Stopping comes first and must happen without the loop lock, because it waits for the loop's
    // thread to end. After that no callback can run alongside the lines below. The null checks let
    // a connect() that failed halfway clean up through here.
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
        // Disconnecting changes the context's state, which would otherwise call stateChanged() on
        // an object being destroyed.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    // The context uses the loop's API, so the loop is freed only after the context is released.
    if (loop) pa_threaded_mainloop_free(loop);
}

// The answer is delivered by the loop's own thread, so waiting on it would block the very callback
// being waited for. Callers check this before taking the lock, which that thread may not take
// either.
void PulseAudioContext::Impl::requireWaitableThread() const {
    if (pa_threaded_mainloop_in_thread(loop)) {
        throw PulseAudioError(PulseAudioError::operationFailed,
                              "A sound-server request cannot wait on the server's own thread");
    }
}

// Call with the loop lock held; waiting releases it so that callbacks can run. `done` is a
// reference because the callback changes it during the wait; a copy would stay false.
void PulseAudioContext::Impl::finish(pa_operation* operation, const bool& done, const std::string& what) {
    if (!operation) throw errorFor(context, PulseAudioError::operationFailed, what);
    const bool completed = waitUntil([&] { return done; });
    // The callback writes to a request on the caller's stack. Cancelling keeps it from running
    // after the exception below has unwound that stack.
    if (!completed) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!completed) {
        if (dead) throw PulseAudioError(PulseAudioError::disconnected, what + ": the sound server is gone");
        throw PulseAudioError(PulseAudioError::timedOut, what + ": the sound server did not answer in time");
    }
}

void PulseAudioContext::Impl::stateChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: self->wasReady = true; break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Entering a second end state must not report the loss again. A connection that was never
        // ready is not reported at all; connect() throws for it instead.
        if (!self->dead) {
            self->dead = true;
            if (self->wasReady) self->report(PulseServerEvent::serverLost);
        }
        break;
    default: break;
    }
    // Wakes waiters on every state change, so that they check again both for readiness and for a
    // lost connection.
    pa_threaded_mainloop_signal(self->loop, 0);
}

void PulseAudioContext::Impl::serverInfoForEvent(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (!info) return;
    const std::string source = info->default_source_name ? info->default_source_name : "";
    const std::string sink = info->default_sink_name ? info->default_sink_name : "";
    // The new names are stored before the report, and a change of both defaults gives one report.
    if (source != self->defaultSource || sink != self->defaultSink) {
        self->defaultSource = source;
        self->defaultSink = sink;
        self->report(PulseServerEvent::defaultDeviceChanged);
    }
}

void PulseAudioContext::Impl::subscription(pa_context* context, pa_subscription_event_type_t type, std::uint32_t,
                                           void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    // The type packs two values: a removed source is 0x21, which splits into facility 0x01
    // (source) and kind 0x20 (remove) and is reported. A volume change of the same source has kind
    // 0x10 (change) and is not, since the list stays the same.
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

PulseAudioContext::PulseAudioContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Clears the handler under the lock, so none starts once this returns. The lock is released at the
// end of the block, before `impl_` is destroyed and stops the loop. The last owner must therefore
// not let go on the loop's thread.
PulseAudioContext::~PulseAudioContext() {
    if (impl_ && impl_->loop) {
        LoopLock lock(impl_->loop);
        impl_->handler = nullptr;
    }
}

std::shared_ptr<PulseAudioContext> PulseAudioContext::connect(const std::string& applicationName,
                                                              std::chrono::milliseconds timeout) {
    // Owns each piece as soon as it is made, so a throw from a later step releases what exists so
    // far.
    auto impl = std::make_unique<Impl>();
    impl->timeout = timeout;
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) throw PulseAudioError(PulseAudioError::connectionFailed, "Could not make the sound-server loop");
    pa_proplist* properties = makeProplist({{PA_PROP_APPLICATION_NAME, applicationName},
                                            {PA_PROP_APPLICATION_ID, "com.voxlet.app"}});
    impl->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), applicationName.c_str(),
                                                 properties);
    // The context keeps its own copy of the properties.
    pa_proplist_free(properties);
    if (!impl->context) throw PulseAudioError(PulseAudioError::connectionFailed, "Could not make the sound-server context");
    // Set before connecting, so no state change is missed. No lock is needed up to the start of
    // the loop, as its thread does not run yet.
    pa_context_set_state_callback(impl->context, Impl::stateChanged, impl.get());
    // With no server running this fails instead of starting one.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw errorFor(impl->context, PulseAudioError::connectionFailed, "Could not connect to the sound server");
    }
    if (pa_threaded_mainloop_start(impl->loop) < 0) {
        throw PulseAudioError(PulseAudioError::connectionFailed, "Could not start the sound-server loop");
    }
    {
        // Declared after `impl`, so a throw in this block releases the lock before the loop is
        // stopped.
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
    // `wasReady` stays true after a loss, hence the second test.
    return impl_->wasReady && !impl_->dead;
}

PulseServerInfo PulseAudioContext::serverInfo() {
    impl_->requireWaitableThread();
    LoopLock lock(impl_->loop);
    // Can live on the stack because finish() returns or throws only once the answer came or the
    // operation was cancelled.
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
    // For sinks, entry i holds the index of the module that owns `devices[i]`, so both lists must
    // grow together.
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
    device.deviceClass = property(info.proplist, PA_PROP_DEVICE_CLASS);
    return device;
}

void sourceEntry(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* r = static_cast<ListRequest*>(userdata);
    if (listEnded(r, eol, info)) return;
    PulseDeviceInfo device = deviceOf(*info);
    device.isSource = true;
    // A monitor source plays back what a sink outputs and names that sink; a real input has the
    // invalid index here.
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
        // With owners 7 and 23 recorded and this module at index 23, i = 1 matches and
        // `devices[1]` is marked. The loop goes on after a match, since several sinks can have the
        // same owner.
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
    // Without the reset, the module request would count as answered before its callback ran.
    request.done = false;
    impl_->finish(pa_context_get_module_info_list(impl_->context, moduleEntry, &request), request.done, "Listing modules");
    return std::move(request.devices);
}

// Asks the server for the whole list on each call and returns the first exact match; errors from
// listing pass through to the caller.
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

// An index is the server's number for a live object, not a lasting identity; keep the name to find
// a device again later.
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

// `done` says that the server answered, `success` that it agreed, so a refusal can be told from a
// timeout.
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
    // Still under the lock, so the context's last error is the one of this request.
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
    // The lock is held only for the swap, because serverInfo() below takes it and waits on its
    // own. Once subscribed, a later call just replaces the handler.
    const bool subscribe = [&] {
        LoopLock lock(impl_->loop);
        impl_->handler = std::move(handler);
        return impl_->handler && !impl_->subscribed;
    }();
    if (!subscribe) return;
    const auto info = serverInfo();
    impl_->requireWaitableThread();
    LoopLock lock(impl_->loop);
    // The starting point for serverInfoForEvent(); with empty names, the first unrelated server
    // change would look like a new default device.
    impl_->defaultSource = info.defaultSourceName;
    impl_->defaultSink = info.defaultSinkName;
    pa_context_set_subscribe_callback(impl_->context, Impl::subscription, impl_.get());
    SuccessRequest request{impl_->loop};
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    impl_->finish(pa_context_subscribe(impl_->context, mask, successAnswer, &request), request.done,
                  "Subscribing to device changes");
    // Reached only if finish() did not throw, so after a timeout the next call with a handler
    // subscribes again.
    impl_->subscribed = true;
}

} // namespace voxlet
