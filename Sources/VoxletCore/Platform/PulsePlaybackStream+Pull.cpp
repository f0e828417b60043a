#include "VoxletCore/Platform/detail/PulsePlaybackStreamImpl.hpp"

#include <algorithm>
#include <utility>

// How a pulled stream writes: the fill's audio behind what is queued, or over
// the padding at the server's read point, and where such a write landed once
// the server's timing tells.

namespace voxlet {

namespace {

// How far ahead of the server's read point a remake starts.
constexpr pa_usec_t remakeMarginMilliseconds = 5;

} // namespace

void PulsePlaybackStream::Impl::requested(pa_stream*, std::size_t bytes, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    // While a kick waits to replace the padding, the fill's audio is
    // kept for that write. So it is while a write at the read point that
    // ended in padding is not located yet: behind that padding the audio
    // would follow a gap, where the kick puts it over the padding.
    const bool placedByKick = self->replaceWanted || (!self->located && self->trailingSilence > 0);
    self->pull(bytes, !placedByKick, PA_SEEK_RELATIVE);
}

bool PulsePlaybackStream::Impl::pull(std::size_t bytes, bool askFill, pa_seek_mode_t seek, std::uint64_t at) {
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

void PulsePlaybackStream::Impl::truncateWritten(std::uint64_t at) {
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

std::uint64_t PulsePlaybackStream::Impl::unreadFrom(std::uint64_t played) const {
    std::uint64_t ahead = pa_usec_to_bytes(25 * PA_USEC_PER_MSEC, &spec);
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream)) {
        ahead += pa_usec_to_bytes(timing->sink_usec, &spec);
        if (!timing->read_index_corrupt && timing->read_index > 0) {
            return std::max(played, static_cast<std::uint64_t>(timing->read_index)) + ahead;
        }
    }
    return played + ahead;
}

void PulsePlaybackStream::Impl::kickNow() {
    if (failed || !options.fill) return;
    if (!located) {
        kickWanted = true;
        return;
    }
    if (trailingSilence > 0) {
        const std::uint64_t silenceStart = writeEnd - trailingSilence;
        const auto played = playedBytes();
        // Before the server's first timing answer (a buffer scheduled as
        // the stream starts) nothing tells where it reads; when all that
        // was written is padding, the audio still goes to its read point
        // rather than behind the whole queue.
        if (!played && silenceStart <= writtenStart) {
            replaceFromRead(Replacing::silence, writtenStart);
            return;
        }
        if (played) {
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

void PulsePlaybackStream::Impl::replaceAt(std::uint64_t at) {
    replaceWanted = false;
    // Marks in the padding belong where it starts.
    for (auto& entry : pending) entry.endByte = std::min(entry.endByte, at);
    const std::uint64_t bytes = writeEnd - at;
    pull(static_cast<std::size_t>(bytes), true, PA_SEEK_ABSOLUTE, at);
}

void PulsePlaybackStream::Impl::replaceFromRead(Replacing what, std::uint64_t played) {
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

void PulsePlaybackStream::Impl::takeBack(Replacing what) {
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

void PulsePlaybackStream::Impl::remakeAhead() {
    if (failed || !options.fill) return;
    if (!located) {
        remakeWanted = true;
        return;
    }
    const auto played = playedBytes();
    if (!played) return;
    const std::uint64_t fb = frameBytes();
    auto frames = [fb](std::uint64_t bytes) { return (bytes + fb - 1) / fb * fb; };
    // The server's read point by its clock: what it has played and what
    // its sink holds (its last answer's read index is a lower bound).
    std::uint64_t readAt = *played;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(stream)) {
        readAt += pa_usec_to_bytes(timing->sink_usec, &spec);
        if (!timing->read_index_corrupt && timing->read_index > 0) {
            readAt = std::max(readAt, static_cast<std::uint64_t>(timing->read_index));
        }
    }
    // Past the margin the server cannot have read by the time the write
    // lands, even on a busy machine; what lies before it still plays.
    const std::uint64_t at =
        std::max(frames(readAt + pa_usec_to_bytes(remakeMarginMilliseconds * PA_USEC_PER_MSEC, &spec)), writtenStart);

    if (at >= writeEnd) return;
    const std::uint64_t takenAudio = audioBetween(at, writeEnd);
    std::vector<PulseAudioContext::PlaybackMark> taken;
    std::deque<Pending> kept;
    for (auto& entry : pending) {
        if (entry.endByte <= at) {
            kept.push_back(std::move(entry));
        } else {
            taken.push_back({static_cast<std::uint32_t>(audioBetween(at, entry.endByte) / fb), std::move(entry.played),
                             entry.confirmed});
        }
    }
    if (takenAudio == 0 && taken.empty()) return;
    pending.swap(kept);
    if (options.takeBack) {
        options.takeBack(static_cast<std::uint32_t>(takenAudio / fb), std::move(taken));
    } else {
        for (auto& mark : taken) {
            if (mark.played) mark.played();
        }
    }
    // The fill makes it again in place, and never less than the server
    // asks for at a time with 20 ms to spare.
    std::uint64_t least = readAt + pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec);
    if (const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream)) least += attributes->minreq;
    replaceWanted = false;
    pull(static_cast<std::size_t>(std::max(writeEnd, frames(least)) - at), true, PA_SEEK_ABSOLUTE, at);
}

std::uint64_t PulsePlaybackStream::Impl::audioBetween(std::uint64_t from, std::uint64_t to) const {
    std::uint64_t audio = 0;
    std::uint64_t at = writtenStart;
    for (const auto& stretch : written) {
        const std::uint64_t end = at + stretch.bytes;
        if (stretch.audio && end > from && at < to) audio += std::min(end, to) - std::max(at, from);
        at = end;
    }
    return audio;
}

void PulsePlaybackStream::Impl::askTiming() {
    if (timingRequest) return;
    timingRequest = pa_stream_update_timing_info(stream, timingAnswered, this);
}

void PulsePlaybackStream::Impl::timingAnswered(pa_stream*, int, void* userdata) {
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

void PulsePlaybackStream::Impl::locate() {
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
    if (std::exchange(remakeWanted, false)) remakeAhead();
    if (std::exchange(kickWanted, false)) kickNow();
}

} // namespace voxlet
