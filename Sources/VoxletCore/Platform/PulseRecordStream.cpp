/*
 * Captures audio from a PulseAudio source and passes it to the caller's onData as float samples.
 * openRecordStream fills an Impl, connects its stream and blocks until stateChanged has recorded
 * success or failure; after that the static callbacks deliver data and events from the mainloop.
 * The ready and failed flags are shared between the callbacks and the opening thread under the
 * mainloop lock. The Impl also holds the context, because its destructor still needs that
 * context's loop.
 */
#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include "VoxletCore/Platform/detail/PulseAudioContextImpl.hpp"

#include <utility>

namespace voxlet {

using namespace pulse_detail;

struct PulseRecordStream::Impl {
    std::shared_ptr<PulseAudioContext::Impl> context;
    pa_stream* stream = nullptr;
    PulseAudioContext::RecordOptions options;
    std::uint32_t bytesPerFrame = 0;
    bool ready = false;
    bool failed = false;

    ~Impl() {
        // Without a stream no callback was installed and there is nothing to undo. Otherwise the
        // callbacks are cleared before disconnecting: they carry a raw pointer to this Impl, and a
        // late state change would reach it after it is gone.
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
            // A failed size query gives the largest size_t, which also passes the loop test; the
            // failing peek then ends the loop. An empty buffer must not be dropped, so that case
            // returns too.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (no data, some bytes) is handed on as such (a null
            // pointer), so the reader can keep its timing.
            if (self->options.onData && self->bytesPerFrame > 0) {
                // The samples belong to the stream and last only until the drop below, so onData
                // has to copy what it keeps. In stereo a frame is 8 bytes, so 3840 bytes arrive as
                // 480 frames.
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
                // A failure before the stream was ready is not sent as an event, since
                // openRecordStream throws for it.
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
    // The name is memory of the stream and can change when the stream moves, so it is copied into
    // the result while the lock is held.
    const char* name = pa_stream_get_device_name(impl_->stream);
    return name ? name : "";
}

std::unique_ptr<PulseRecordStream> PulseAudioContext::openRecordStream(RecordOptions options) {
    impl_->requireWaitableThread();
    if (options.sampleRate == 0 || options.channels == 0 || options.channels > PA_CHANNELS_MAX) {
        throw PulseAudioError(PulseAudioError::streamFailed, "Unusable capture format");
    }
    // Declared before the lock, so a throw further down releases the lock first and then runs the
    // Impl's destructor, which takes it again.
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
    // The stream keeps its own copy of the properties, so they are freed whether or not it was
    // made.
    pa_proplist_free(properties);
    if (!stream->stream) throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not make a capture stream");
    // Set before connecting, so no state change on the way to ready is missed.
    pa_stream_set_state_callback(stream->stream, PulseRecordStream::Impl::stateChanged, stream.get());
    pa_stream_set_read_callback(stream->stream, PulseRecordStream::Impl::readable, stream.get());
    pa_stream_set_moved_callback(stream->stream, PulseRecordStream::Impl::moved, stream.get());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    // The fragment size is in bytes: 480 stereo frames give 3840. The value -1 leaves the choice
    // to the server.
    attributes.fragsize = stream->options.fragmentFrames > 0 ? stream->options.fragmentFrames * stream->bytesPerFrame
                                                             : static_cast<std::uint32_t>(-1);
    // A null device means the server's default source.
    const char* device = stream->options.sourceName ? stream->options.sourceName->c_str() : nullptr;
    if (pa_stream_connect_record(stream->stream, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not start capture");
    }
    const bool ready = impl_->waitUntil([&] { return stream->ready || stream->failed; });
    // The stream may turn ready and fail before this thread wakes, so failed counts even after a
    // successful wait.
    if (!ready || stream->failed) {
        if (!ready) throw PulseAudioError(PulseAudioError::timedOut, "The sound server did not start capture in time");
        throw errorFor(impl_->context, PulseAudioError::streamFailed, "Could not start capture");
    }
    return std::make_unique<PulseRecordStream>(std::move(stream));
}

} // namespace voxlet
