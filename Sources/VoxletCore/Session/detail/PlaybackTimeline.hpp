#pragma once

#include "Concurrency/Clock.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace voxlet {

// Where the player should be in what it was given, in seconds of audio:
// the position moves with the clock at the live rate while the reading is
// not paused, and each queued buffer starts where the one before it ends,
// or now when the queue ran dry. The chunk completions still awaited are
// kept with the position at which their audio ends, so a completion that
// never comes is noticed. Main actor only.
class PlaybackTimeline {
public:
    using Instant = concurrency::Clock::Instant;
    using Duration = concurrency::Clock::Duration;

    PlaybackTimeline(Instant now, bool advancing, float rate);

    void setAdvancing(bool advancing, Instant now);
    void setRate(float rate, Instant now);
    bool isAdvancing() const noexcept { return advancing_; }

    // Queues `seconds` of audio; the position at which it ends.
    double enqueue(double seconds, Instant now);
    double position(Instant now) const;
    // The clock time until the position reaches `end` at the current rate;
    // none while paused.
    std::optional<Duration> timeUntil(double end, Instant now) const;

    void awaitCompletion(std::uint64_t token, double end) { pending_[token] = end; }
    void completionArrived(std::uint64_t token) { pending_.erase(token); }
    // The earliest end still awaited.
    std::optional<double> earliestPendingEnd() const;

private:
    void fold(Instant now);

    double position_ = 0;
    Instant foldedAt_;
    bool advancing_;
    double rate_;
    double queuedEnd_ = 0;
    std::map<std::uint64_t, double> pending_;
};

} // namespace voxlet
