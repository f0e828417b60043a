#pragma once

#include "Concurrency/Job.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace voxlet::concurrency::detail {

// One process-wide thread that runs jobs at real-time deadlines (earliest
// first, ties in scheduling order). Jobs run on the timer thread and must be
// short: they post the real work to an executor.
class TimerQueue {
public:
    using Instant = std::chrono::steady_clock::time_point;

    struct Ticket {
        Instant deadline{};
        std::uint64_t id = 0;
    };

    // The shared queue; it lives until the process ends.
    static TimerQueue& shared();

    Ticket schedule(Instant deadline, Job job);

    // Removes a job that has not run yet; false when it already ran or was cancelled.
    bool cancel(const Ticket& ticket);

private:
    TimerQueue();
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::pair<Instant, std::uint64_t>, Job> entries_;
    std::uint64_t nextId_ = 1;
    std::thread thread_;
};

} // namespace voxlet::concurrency::detail
