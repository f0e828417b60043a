#pragma once

// A playback stream's state behind PulsePlaybackStream: its queue of marks
// and drains, the poll that completes them, and the bookkeeping of a pulled
// stream's writes (PulsePlaybackStream+Pull.cpp).

#include "VoxletCore/Platform/detail/PulseAudioContextImpl.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace voxlet {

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
    bool remakeWanted = false;                // so did a remake
    std::optional<Replacing> takeBackWanted;  // so did a take-back
    pa_operation* timingRequest = nullptr;    // the timing question that locates it (or confirms a mark)
    bool awaitingConfirmation = false;        // a confirmed mark waits for the server's answer

    std::uint64_t frameBytes() const { return 4u * spec.channels; }

    ~Impl();

    // With the lock held: every mark still waiting, in order.
    std::deque<Pending> takeAllMarks();

    bool hasMarks() const { return !pending.empty() || !held.empty() || !unplacedMarks.empty(); }

    // With the lock held.
    void releaseDrainRequests(bool cancel);

    static void drainedCallback(pa_stream*, int, void* userdata);

    void stopPolling();

    // With the lock held: the bytes the server has played, by its clock.
    std::optional<std::uint64_t> playedBytes() const;

    // With the lock held: completes what the server has played.
    void completePlayed(bool all);

    // With the lock held: whether the server's own last timing answer (no
    // estimate since) puts its play position at or past `byte`.
    bool serverReportsPlayed(std::uint64_t byte) const;

    // Arms the poll unless it is armed already: writes that come more often
    // than the poll must not keep pushing it back. The poll comes when the
    // first pending frame is due to be heard (or the padding a kick waits
    // for), 20 ms later at most.
    void schedulePoll();

    static void polled(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);

    static void underflow(pa_stream*, void* userdata);

    // The server has room: the filler gives what it has, up to that much.
    std::vector<float> block;
    std::vector<PulseAudioContext::PlaybackMark> marks;

    static void requested(pa_stream*, std::size_t bytes, void* userdata);

    // With the lock held: writes `bytes` at `seek`, the fill's audio first
    // (when `askFill`), silence after it. True when something was written.
    bool pull(std::size_t bytes, bool askFill, pa_seek_mode_t seek, std::uint64_t at = 0);

    // With the lock held: forgets what was written from `at` on.
    void truncateWritten(std::uint64_t at);

    // With the lock held: a point the server has surely not read yet; what
    // lies from there on can still be rewritten where it is.
    std::uint64_t unreadFrom(std::uint64_t played) const;

    // With the lock held: a pulled stream takes the fill's audio now.
    void kickNow();

    // With the lock held: writes the fill's audio over the padding from
    // `at` (where it starts) on.
    void replaceAt(std::uint64_t at);

    // With the lock held: rewrites what is queued from the server's read
    // point on, a little past what it holds (what it has read but not yet
    // played still plays), and never less than the queue it keeps, so a
    // busy moment right after finds as much queued as before.
    void replaceFromRead(Replacing what, std::uint64_t played);

    // With the lock held: the server reads on from where it was, and the
    // fill's audio it has not read comes back to the fill.
    void takeBack(Replacing what);

    // With the lock held: the fill makes again what lies beyond a margin
    // ahead of the server's read point.
    void remakeAhead();

    // The audio bytes of what is written in [from, to).
    std::uint64_t audioBetween(std::uint64_t from, std::uint64_t to) const;

    // With the lock held: asks the server where its queue stands.
    void askTiming();

    static void timingAnswered(pa_stream*, int, void* userdata);

    // With the lock held: places the write made at the read point.
    void locate();

    static void stateChanged(pa_stream* stream, void* userdata);
};

} // namespace voxlet
