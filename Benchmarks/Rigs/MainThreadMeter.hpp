#pragma once

// The main thread of a timed tool, measured from inside: a main loop that
// times every job it runs and wakes for a 1 ms tick of its own (as a GUI
// toolkit's timers wake its event loop, with no other thread in between),
// and the scheduler's account of a thread, to tell the program's own work on
// the main thread from a machine that kept the thread off a CPU.

#include "Concurrency/Executor.hpp"
#include "Concurrency/JobQueue.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace voxlet::bench {

// A thread's time on a CPU and waiting in a run queue for one, in
// milliseconds; over a stretch of time, the rest the thread was blocked or
// asleep. The accounts move at the scheduler's own events (its tick, a
// switch), so the split of a stretch of a few milliseconds is rough.
struct ThreadSchedule {
    double onCpuMs = 0;
    double waitingMs = 0;
    ThreadSchedule operator-(const ThreadSchedule& earlier) const {
        return {onCpuMs - earlier.onCpuMs, waitingMs - earlier.waitingMs};
    }
};

// The scheduler's accounts of one thread of this process (its schedstat,
// kept open so that a reading costs one pread).
class ScheduleReader {
public:
    explicit ScheduleReader(pid_t thread = ::gettid())
        : fd_(::open(("/proc/self/task/" + std::to_string(thread) + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ScheduleReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    ScheduleReader(const ScheduleReader&) = delete;
    ScheduleReader& operator=(const ScheduleReader&) = delete;

    ThreadSchedule read() const {
        char text[128];
        const ssize_t count = fd_ < 0 ? -1 : ::pread(fd_, text, sizeof(text) - 1, 0);
        if (count <= 0) return {};
        text[count] = '\0';
        char* end = nullptr;
        const auto onCpu = std::strtoull(text, &end, 10);
        const auto waiting = std::strtoull(end, nullptr, 10);
        return {static_cast<double>(onCpu) / 1e6, static_cast<double>(waiting) / 1e6};
    }

private:
    int fd_;
};

// A stretch of the main thread: its start on CLOCK_MONOTONIC (to match a
// `perf record -k CLOCK_MONOTONIC`), its length and the thread's schedule in it.
struct Stretch {
    double startS = 0;
    double ms = 0;
    ThreadSchedule split;
};

// The longest stretch since the last take, and every one over a threshold.
struct StretchLog {
    double listedOverMs = 8;
    Stretch longest;
    std::vector<Stretch> listed;

    bool worthReading(double ms) const { return ms > listedOverMs || ms > longest.ms; }
    void add(const Stretch& stretch) {
        if (stretch.ms > longest.ms) longest = stretch;
        if (stretch.ms > listedOverMs) listed.push_back(stretch);
    }
    Stretch take() { return std::exchange(longest, Stretch{}); }
};

// The main loop: runs posted jobs in order on the thread that made it, and,
// when `ticking`, keeps a 1 ms tick of its own between jobs (it costs the
// thread about a percent of a core). `jobs` are the jobs' lengths (what the
// program kept the thread busy with), `ticks` how late the loop came back to
// its tick (a job under way, or the thread waiting for a CPU).
class TimedRunLoop final : public concurrency::Executor {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds tickPeriod{1};

    TimedRunLoop() : home_(std::this_thread::get_id()) {}
    ~TimedRunLoop() override {
        retire();
        auto left = queue_.close();
    }
    void post(concurrency::Job job) override { queue_.push(std::move(job)); }
    bool isCurrent() const override { return isCurrentWithHome(std::this_thread::get_id() == home_); }

    template <class T>
    T run(concurrency::Task<T> task) {
        concurrency::TaskHandle<T> handle = concurrency::spawn(*this, std::move(task));
        handle.whenDone([this] {
            stopped_ = true;
            queue_.push([] {});
        });
        auto tickDue = Clock::now() + tickPeriod;
        ThreadSchedule atTick = schedule_.read();
        while (!stopped_) {
            if (const auto now = Clock::now(); ticking && now >= tickDue) {
                const ThreadSchedule split = schedule_.read();
                ticks.add({seconds(tickDue), milliseconds(now - tickDue), split - atTick});
                atTick = split;
                tickDue = now + tickPeriod;
            }
            auto job = ticking ? queue_.waitPop(tickDue) : queue_.waitPop();
            if (!job) continue;
            const ThreadSchedule before = schedule_.read();
            const auto start = Clock::now();
            runJob(*job);
            const double ms = milliseconds(Clock::now() - start);
            if (jobs.worthReading(ms)) jobs.add({seconds(start), ms, schedule_.read() - before});
        }
        return handle.get();
    }

    bool ticking = false;
    StretchLog jobs;
    StretchLog ticks;

private:
    static double seconds(Clock::time_point instant) {
        return std::chrono::duration<double>(instant.time_since_epoch()).count();
    }
    static double milliseconds(Clock::duration length) {
        return std::chrono::duration<double, std::milli>(length).count();
    }

    concurrency::detail::JobQueue queue_;
    std::atomic<bool> stopped_{false};
    std::thread::id home_;
    ScheduleReader schedule_;
};

} // namespace voxlet::bench
