#pragma once

#include "Concurrency/Clock.hpp"

namespace voxlet::concurrency {

// Real, monotonic time. Sleepers are woken by the shared timer thread and
// resumed on their own executors.
class ContinuousClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }

protected:
    void schedule(const std::shared_ptr<detail::Sleeper>& sleeper) override;
    void unschedule(const detail::Sleeper& sleeper) override;
};

} // namespace voxlet::concurrency
