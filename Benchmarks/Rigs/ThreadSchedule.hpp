#pragma once

#include <cstdio>
#include <ctime>

namespace voxlet::bench {

// The calling thread's time on a CPU (its CPU clock, exact to the call) and
// waiting in the run queue for one (the scheduler's account, complete up
// to the thread's last turn on a CPU), in milliseconds. What a gap in a
// thread's work spent neither on a CPU nor waiting for one, it slept
// (a lock, a read, a timer not yet due).
struct ThreadSchedule {
    double onCpuMs = 0;
    double waitingMs = 0;

    static ThreadSchedule now() {
        ThreadSchedule schedule;
        timespec cpu{};
        if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0) {
            schedule.onCpuMs = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
        }
        // The first field (time on a CPU) moves only at the scheduler's
        // tick: the clock above is read instead.
        unsigned long long onCpu = 0, waiting = 0;
        if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
            if (std::fscanf(file, "%llu %llu", &onCpu, &waiting) == 2) schedule.waitingMs = static_cast<double>(waiting) / 1e6;
            std::fclose(file);
        }
        return schedule;
    }
    ThreadSchedule operator-(const ThreadSchedule& earlier) const {
        return {onCpuMs - earlier.onCpuMs, waitingMs - earlier.waitingMs};
    }
};

} // namespace voxlet::bench
