#pragma once

#include "Concurrency/Executor.hpp"

#include <atomic>
#include <coroutine>

namespace voxlet::concurrency::detail {

// One suspended coroutine waiting for exactly one wake-up. Any number of
// wakers (a value, a deadline, a cancellation) may race: claim() lets exactly
// one of them through, and resume() then hands the coroutine back to its own
// executor. A wake-up that arrives while await_suspend is still setting up is
// remembered, and await_suspend continues inline instead of suspending, so no
// other thread resumes a coroutine whose await_suspend has not returned.
class Suspension {
public:
    Suspension(std::coroutine_handle<> handle, Executor* executor) noexcept
        : handle_(handle), executor_(executor) {}
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;

    // True for the first caller only.
    bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }

    bool isClaimed() const noexcept { return claimed_.load(std::memory_order_acquire); }

    Executor* executor() const noexcept { return executor_; }

    // Called once, by the caller whose claim() succeeded.
    void resume() {
        int expected = settingUp;
        if (phase_.compare_exchange_strong(expected, resumedDuringSetup, std::memory_order_acq_rel)) {
            return;
        }
        executor_->post([handle = handle_] { handle.resume(); });
    }

    // Called last in await_suspend; its result is await_suspend's: true when
    // the coroutine stays suspended, false when it was woken meanwhile.
    bool finishSetup() noexcept {
        int expected = settingUp;
        return phase_.compare_exchange_strong(expected, waiting, std::memory_order_acq_rel);
    }

private:
    enum : int { settingUp, waiting, resumedDuringSetup };

    std::coroutine_handle<> handle_;
    Executor* executor_;
    std::atomic<bool> claimed_{false};
    std::atomic<int> phase_{settingUp};
};

} // namespace voxlet::concurrency::detail
