#pragma once

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/Suspension.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskState.hpp"

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <memory>

namespace voxlet::concurrency {

class Clock;

namespace detail {

// A coroutine asleep on a clock until its deadline (or its task's cancellation).
class Sleeper : public Suspension {
public:
    using Instant = std::chrono::steady_clock::time_point;

    Sleeper(std::coroutine_handle<> handle, Executor* executor, Instant deadline) noexcept
        : Suspension(handle, executor), deadline_(deadline) {}

    Instant deadline() const noexcept { return deadline_; }

    // The deadline passed: wakes the sleeper unless it woke already.
    void fire() {
        if (claim()) {
            resume();
        }
    }

    bool wasCancelled() const noexcept { return cancelled_; }
    void markCancelled() noexcept { cancelled_ = true; }

    // Room for the clock's own bookkeeping (a timer ticket, an order).
    std::uint64_t token = 0;

private:
    Instant deadline_;
    bool cancelled_ = false;
};

} // namespace detail

// `co_await clock.sleep(duration)`: returns once the clock reaches the
// deadline, resumed on the sleeper's executor; throws CancellationError at
// once when the task is (or becomes) cancelled.
class [[nodiscard]] SleepAwaiter : public detail::Awaitable {
public:
    using Instant = std::chrono::steady_clock::time_point;

    SleepAwaiter(Clock& clock, Instant deadline) noexcept : clock_(&clock), deadline_(deadline) {}
    SleepAwaiter(SleepAwaiter&&) noexcept = default;

    bool await_ready();
    bool await_suspend(std::coroutine_handle<> self);
    void await_resume();

private:
    Clock* clock_;
    Instant deadline_;
    std::shared_ptr<detail::Sleeper> sleeper_;
    detail::TaskState::HandlerId cancellation_ = 0;
    bool cancelledBeforeSleep_ = false;
};

// A source of the current instant (readable from any thread) that coroutines
// can sleep on. ContinuousClock is real time, ImmediateClock never waits,
// TestClock moves only when a test advances it.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Instant = std::chrono::steady_clock::time_point;

    Clock() = default;
    virtual ~Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    virtual Instant now() const = 0;

    SleepAwaiter sleep(Duration duration) { return SleepAwaiter(*this, now() + duration); }
    SleepAwaiter sleepUntil(Instant deadline) { return SleepAwaiter(*this, deadline); }

protected:
    friend class SleepAwaiter;

    // Whether a sleep until `deadline` is over without waiting. An
    // ImmediateClock moves its time to the deadline and says yes.
    virtual bool elapsesAtOnce(Instant deadline) { return deadline <= now(); }

    // Arranges for sleeper->fire() once the deadline is reached.
    virtual void schedule(const std::shared_ptr<detail::Sleeper>& sleeper) = 0;

    // The sleeper was cancelled: forget it.
    virtual void unschedule(const detail::Sleeper& sleeper) = 0;
};

} // namespace voxlet::concurrency
