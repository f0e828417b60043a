#pragma once

#include "Concurrency/Clock.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace voxlet {

// Where the player should be in what it was given, in seconds of audio:
// once the server has played the first frame, the position moves with the
// clock at the live rate while the reading is not paused, and each queued
// buffer starts where the one before it ends, or now when the queue ran dry.
// The chunk completions still awaited are kept with the position at which
// their audio ends, so a completion that never comes is noticed. Before the
// first frame, the time spent waiting for it with audio queued is counted
// instead (pauses aside), so a sink that never starts is noticed too. Main
// actor only.
class PlaybackTimeline {
public:
    using Instant = concurrency::Clock::Instant;
    using Duration = concurrency::Clock::Duration;

    PlaybackTimeline(Instant now, bool advancing, float rate, bool started);

    // Whether the player is meant to be playing (not paused, not stopped).
    void setAdvancing(bool advancing, Instant now);
    void setRate(float rate, Instant now);
    bool isAdvancing() const noexcept { return advancing_; }
    // The server played the first frame: the position moves from now on.
    void markStarted(Instant now);
    bool isStarted() const noexcept { return started_; }
    // Before the first frame: the clock time left of `bound` spent waiting
    // for it; none once started, while paused, or before any audio is queued.
    std::optional<Duration> startWaitRemaining(Duration bound, Instant now) const;

    // Queues `seconds` of audio; the position at which it ends.
    double enqueue(double seconds, Instant now);
    double position(Instant now) const;
    // The clock time until the position reaches `end` at the current rate;
    // none while paused.
    std::optional<Duration> timeUntil(double end, Instant now) const;

    void awaitCompletion(std::uint64_t token, double end) { pending_[token] = end; }
    void completionArrived(std::uint64_t token) { pending_.erase(token); }
    // The position at which the audio of a completion still awaited ends.
    std::optional<double> pendingEnd(std::uint64_t token) const;
    // The last `seconds` queued (awaited by `token`) were taken back unheard.
    void withdrawLast(std::uint64_t token, double seconds, Instant now);
    // The earliest end still awaited.
    std::optional<double> earliestPendingEnd() const;

private:
    void fold(Instant now);

    bool waitsForStart() const noexcept { return advancing_ && !started_ && queuedEnd_ > 0; }

    double position_ = 0;
    Duration startWaited_{0};
    Instant foldedAt_;
    bool advancing_;
    bool started_;
    double rate_;
    double queuedEnd_ = 0;
    std::map<std::uint64_t, double> pending_;
};

} // namespace voxlet
