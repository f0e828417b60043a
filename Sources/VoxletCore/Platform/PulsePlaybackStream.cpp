#include "VoxletCore/Platform/PulseAudioContext.hpp"

#include "VoxletCore/Platform/detail/PulsePlaybackStreamImpl.hpp"

#include <algorithm>
#include <utility>

namespace voxlet {

using namespace pulse_detail;

PulsePlaybackStream::Impl::~Impl() {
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

std::deque<PulsePlaybackStream::Impl::Pending> PulsePlaybackStream::Impl::takeAllMarks() {
    awaitingConfirmation = false;
    std::deque<Pending> all;
    all.swap(pending);
    for (auto& entry : held) all.push_back(std::move(entry));
    for (auto& entry : unplacedMarks) all.push_back(std::move(entry));
    held.clear();
    unplacedMarks.clear();
    return all;
}

void PulsePlaybackStream::Impl::releaseDrainRequests(bool cancel) {
    for (pa_operation* request : std::exchange(drainRequests, {})) {
        if (cancel) pa_operation_cancel(request);
        pa_operation_unref(request);
    }
}

void PulsePlaybackStream::Impl::drainedCallback(pa_stream*, int, void* userdata) {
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

void PulsePlaybackStream::Impl::stopPolling() {
    pollArmed = false;
    if (!poll) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(context->loop);
    api->time_free(poll);
    poll = nullptr;
}

std::optional<std::uint64_t> PulsePlaybackStream::Impl::playedBytes() const {
    pa_usec_t time = 0;
    if (pa_stream_get_time(stream, &time) < 0) return std::nullopt;
    return static_cast<std::uint64_t>(pa_usec_to_bytes(time, &spec));
}

void PulsePlaybackStream::Impl::completePlayed(bool all) {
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

bool PulsePlaybackStream::Impl::serverReportsPlayed(std::uint64_t byte) const {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || timing->read_index_corrupt || timing->read_index <= 0) return false;
    const auto read = static_cast<std::uint64_t>(timing->read_index);
    const std::uint64_t latency = pa_usec_to_bytes(timing->sink_usec, &spec);
    return read > latency && read - latency >= byte;
}

void PulsePlaybackStream::Impl::schedulePoll() {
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

void PulsePlaybackStream::Impl::polled(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->pollArmed = false;
    self->completePlayed(false);
    if (self->replaceWanted) {
        self->replaceWanted = false;
        self->kickNow();
    }
    if (self->hasMarks() || self->replaceWanted) self->schedulePoll();
}

void PulsePlaybackStream::Impl::underflow(pa_stream* stream, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    // The server ran dry where it had read to then. The news may come after
    // the answer to its requests has gone out (a program held up answers
    // them all at once): what that answer holds is still to be heard.
    const std::int64_t at = pa_stream_get_underflow_index(stream);
    if (at < 0) {
        self->completePlayed(true);
        return;
    }
    while (!self->pending.empty() && self->pending.front().endByte <= static_cast<std::uint64_t>(at)) {
        auto entry = std::move(self->pending.front());
        self->pending.pop_front();
        if (entry.played) entry.played();
    }
}

void PulsePlaybackStream::Impl::stateChanged(pa_stream* stream, void* userdata) {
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

void PulsePlaybackStream::remakeAhead() {
    LoopLock lock(impl_->context->loop);
    impl_->remakeAhead();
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
            // The server splits the length it is given: it asks the sink
            // for half of it less two requests, keeps the rest queued, and
            // asks for more once a request's worth is missing. Asked for the
            // target in requests of a quarter of it, it kept about 190 ms
            // and asked with some 107 ms left, so a program held up for
            // 110 ms on a busy machine let it run dry. Twice the target in
            // requests of four fifths of it asks the sink for 50 ms (no more
            // than before: a pause and a new speed replace what lies past
            // the read point, which runs ahead of what is heard by that
            // much) and asks again with some 270 ms left (its queue runs
            // from about 270 to 470 ms). Short sounds whose end is waited
            // for (ridesOutStalls unset: the chimes) keep the first form,
            // where their end is heard, and reported, soonest.
            const std::uint32_t frameBytes = 4u * stream->options.channels;
            attributes.maxlength = static_cast<std::uint32_t>(-1);
            const std::uint32_t target = stream->options.targetLatencyFrames;
            const bool ridesOut = stream->options.ridesOutStalls;
            attributes.tlength = (ridesOut ? 2 * target : target) * frameBytes;
            attributes.prebuf = static_cast<std::uint32_t>(-1);
            attributes.minreq = std::max<std::uint32_t>(1, ridesOut ? target * 4 / 5 : target / 4) * frameBytes;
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
