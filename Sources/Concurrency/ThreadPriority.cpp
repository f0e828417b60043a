#include "Concurrency/ThreadPriority.hpp"

#include <sched.h>

namespace voxlet::concurrency {

bool setThisThreadPriority(ThreadPriority priority) noexcept {
    if (priority == ThreadPriority::usual) return true;
    // On Linux the policy is each thread's own; 0 names the calling one.
    const sched_param parameters{};
    return ::sched_setscheduler(0, priority == ThreadPriority::batch ? SCHED_BATCH : SCHED_IDLE, &parameters) == 0;
}

} // namespace voxlet::concurrency
