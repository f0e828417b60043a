/*
 * Works out the playing position from clock readings alone. The position is stored as of
 * foldedAt_, and queries add the time since then at the current rate without changing anything.
 * Each change of rate, pause or start folds first, so past time counts under the old state and
 * later time under the new one.
 */
#include "VoxletCore/Session/detail/PlaybackTimeline.hpp"

#include <algorithm>
#include <cmath>

namespace voxlet {

namespace {

// A zero, negative, infinite or NaN rate counts as 1, which also keeps the division in timeUntil
// defined.
double usableRate(float rate) { return std::isfinite(rate) && rate > 0 ? static_cast<double>(rate) : 1.0; }

} // namespace

PlaybackTimeline::PlaybackTimeline(Instant now, bool advancing, float rate, bool started)
    : foldedAt_(now), advancing_(advancing), started_(started), rate_(usableRate(rate)) {}

void PlaybackTimeline::fold(Instant now) {
    if (now > foldedAt_) {
        if (advancing_ && started_) {
            // Two clock seconds at rate 1.5 move the position by 3 seconds of audio.
            position_ += std::chrono::duration<double>(now - foldedAt_).count() * rate_;
        } else if (waitsForStart()) {
            startWaited_ += now - foldedAt_;
        }
    }
    // An earlier `now` never moves the mark back, so no stretch of time is counted twice.
    foldedAt_ = std::max(foldedAt_, now);
}

double PlaybackTimeline::position(Instant now) const {
    double position = position_;
    if (advancing_ && started_ && now > foldedAt_) {
        position += std::chrono::duration<double>(now - foldedAt_).count() * rate_;
    }
    return position;
}

void PlaybackTimeline::markStarted(Instant now) {
    fold(now);
    started_ = true;
}

std::optional<PlaybackTimeline::Duration> PlaybackTimeline::startWaitRemaining(Duration bound, Instant now) const {
    if (!waitsForStart()) return std::nullopt;
    const Duration waited = startWaited_ + (now > foldedAt_ ? now - foldedAt_ : Duration{0});
    return std::max(bound - waited, Duration{0});
}

void PlaybackTimeline::setAdvancing(bool advancing, Instant now) {
    fold(now);
    advancing_ = advancing;
}

void PlaybackTimeline::setRate(float rate, Instant now) {
    fold(now);
    rate_ = usableRate(rate);
}

double PlaybackTimeline::enqueue(double seconds, Instant now) {
    // Folding before queuedEnd_ grows keeps the time before the first audio out of the start wait.
    fold(now);
    // With the queue ending at 5, 2 more seconds end at 7 when the position is 4, but at 9 when it
    // is 7 and the queue ran dry.
    queuedEnd_ = std::max(queuedEnd_, position_) + std::max(seconds, 0.0);
    return queuedEnd_;
}

std::optional<PlaybackTimeline::Duration> PlaybackTimeline::timeUntil(double end, Instant now) const {
    if (!advancing_ || !started_) return std::nullopt;
    // From position 3 to an end at 6, rate 1.5 gives 2 clock seconds; an end already passed gives
    // zero.
    const double remaining = std::max(end - position(now), 0.0) / rate_;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(remaining));
}

std::optional<double> PlaybackTimeline::pendingEnd(std::uint64_t token) const {
    const auto found = pending_.find(token);
    if (found == pending_.end()) return std::nullopt;
    return found->second;
}

void PlaybackTimeline::withdrawLast(std::uint64_t token, double seconds, Instant now) {
    fold(now);
    pending_.erase(token);
    // The queue's end never falls behind what has already played.
    queuedEnd_ = std::max(queuedEnd_ - std::max(seconds, 0.0), position_);
}

std::optional<double> PlaybackTimeline::earliestPendingEnd() const {
    if (pending_.empty()) return std::nullopt;
    double earliest = pending_.begin()->second;
    // The map is ordered by token, not by end, so every entry is looked at.
    for (const auto& [token, end] : pending_) earliest = std::min(earliest, end);
    return earliest;
}

} // namespace voxlet
