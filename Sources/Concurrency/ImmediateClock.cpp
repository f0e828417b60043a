#include "Concurrency/ImmediateClock.hpp"

namespace voxlet::concurrency {

bool ImmediateClock::elapsesAtOnce(Instant deadline) {
    const Duration::rep target = deadline.time_since_epoch().count();
    Duration::rep current = now_.load(std::memory_order_acquire);
    while (current < target && !now_.compare_exchange_weak(current, target, std::memory_order_acq_rel)) {
    }
    return true;
}

} // namespace voxlet::concurrency
