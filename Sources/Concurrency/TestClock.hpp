#pragma once

#include "Concurrency/Clock.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace voxlet::concurrency {

// A clock that moves only when a test advances it.
class TestClock final : public Clock {
public:
    explicit TestClock(Instant start = Instant{}) : now_(start.time_since_epoch().count()) {}

    Instant now() const override { return Instant(Duration(now_.load(std::memory_order_acquire))); }

    // Moves time forward by `by`. Every sleeper whose deadline falls inside is
    // woken in deadline order (ties in the order the sleeps began), with now()
    // reading its deadline, and resumed on its own executor. When that
    // executor is driven by a ManualExecutor, advance() runs what woke up
    // before going on, so a sleep begun meanwhile inside the window is woken
    // as well (a loop of sleeps sees every tick).
    void advance(Duration by);
    void advanceTo(Instant deadline);

    // Sleepers waiting for a later time.
    std::size_t sleeperCount() const;

protected:
    void schedule(const std::shared_ptr<detail::Sleeper>& sleeper) override;
    void unschedule(const detail::Sleeper& sleeper) override;

private:
    // Sets now() to `instant` unless it reads later already; called with
    // mutex_ held, so it is the only writer.
    void moveForwardTo(Instant instant);

    mutable std::mutex mutex_;
    std::atomic<Duration::rep> now_;
    std::map<std::pair<Instant, std::uint64_t>, std::shared_ptr<detail::Sleeper>> sleepers_;
    std::uint64_t nextOrder_ = 1;
};

} // namespace voxlet::concurrency
