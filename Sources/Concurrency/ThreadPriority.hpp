#pragma once

namespace voxlet::concurrency {

// How the workers of an executor run.
//
// Under `batch` (the SCHED_BATCH policy) a thread takes its fair share of a
// core, as a thread of the usual policy does, but never takes a core from
// another thread when it wakes: a thread of the usual policy that wakes
// beside it, the main thread first, runs at once. Bulk work somebody waits
// for, such as checking the model files before the program is ready, runs
// so: it gives way to the program's own threads without losing its share to
// every other program on a busy machine.
//
// Under `idle` (the SCHED_IDLE policy) a thread runs only on a core no other
// thread wants: a thread that wakes takes the core from it at once, and a
// core running only such threads counts as free where a waking thread is
// placed. On a busy machine such a thread all but stops, so only work nobody
// waits for takes it. A thread made by one under the idle policy starts
// under it too, and an unprivileged thread can never leave it: only a thread
// that does nothing else takes it, a worker of an executor made for such
// work, as it starts.
enum class ThreadPriority { usual, idle, batch };

// Puts the calling thread under `priority` (`usual` leaves it as it is);
// false when the system refused, and the thread runs on as it was.
bool setThisThreadPriority(ThreadPriority priority) noexcept;

} // namespace voxlet::concurrency
