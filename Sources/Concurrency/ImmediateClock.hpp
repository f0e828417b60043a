#pragma once

#include "Concurrency/Clock.hpp"

#include <atomic>

namespace voxlet::concurrency {

// A clock whose sleeps return at once (still throwing when the task is
// cancelled); each sleep moves its time to the sleep's deadline, so now()
// reads as if the time had passed.
class ImmediateClock final : public Clock {
public:
    explicit ImmediateClock(Instant start = Instant{}) : now_(start.time_since_epoch().count()) {}

    Instant now() const override { return Instant(Duration(now_.load(std::memory_order_acquire))); }

protected:
    bool elapsesAtOnce(Instant deadline) override;
    void schedule(const std::shared_ptr<detail::Sleeper>& sleeper) override { sleeper->fire(); }
    void unschedule(const detail::Sleeper&) override {}

private:
    std::atomic<Duration::rep> now_;
};

} // namespace voxlet::concurrency
