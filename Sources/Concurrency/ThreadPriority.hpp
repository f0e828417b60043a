#pragma once

namespace voxlet::concurrency {

// How the workers of an executor run. Under `idle` (the SCHED_IDLE policy) a
// thread runs only on a core no other thread wants: a thread that wakes
// takes the core from it at once, and a core running only such threads
// counts as free where a waking thread is placed. Bulk work that nobody
// waits for from one moment to the next runs so, and still has every core
// that is left. A thread made by one under the idle policy starts under it
// too, and an unprivileged thread can never leave it: only a thread that
// does nothing else takes it, a worker of an executor made for such work,
// as it starts.
enum class ThreadPriority { usual, idle };

// Puts the calling thread under `priority` (`usual` leaves it as it is);
// false when the system refused, and the thread runs on as it was.
bool setThisThreadPriority(ThreadPriority priority) noexcept;

} // namespace voxlet::concurrency
