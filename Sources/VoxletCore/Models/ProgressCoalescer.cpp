#include "VoxletCore/Models/ProgressCoalescer.hpp"

#include <utility>

namespace voxlet {

ProgressCoalescer::ProgressCoalescer(std::chrono::milliseconds minimumInterval, Now now)
    : minimumInterval_(minimumInterval),
      now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {}

bool ProgressCoalescer::offer(const Values& values) {
    std::lock_guard lock(mutex_);
    latest_ = values;
    if (handOverPending_) return false; // the pending hand-over takes these values
    const bool final = values.fraction >= 1.0 || (values.total > 0 && values.completed >= values.total);
    const auto now = now_();
    // Held back values are not lost: the next offer (at the latest the
    // final one) hands them over, newest first.
    if (!final && lastPosted_ && now - *lastPosted_ < minimumInterval_) return false;
    lastPosted_ = now;
    handOverPending_ = true;
    return true;
}

ProgressCoalescer::Values ProgressCoalescer::take() {
    std::lock_guard lock(mutex_);
    handOverPending_ = false;
    return latest_;
}

} // namespace voxlet
