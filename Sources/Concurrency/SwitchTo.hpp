#pragma once

#include "Concurrency/Task.hpp"

namespace voxlet::concurrency {

// `co_await switchTo(executor)` moves the rest of the coroutine onto
// `executor`: this is how an actor method enters its actor, or how work hops
// to the main actor. The coroutine stays there after later co_awaits, and
// whoever awaited it is posted back to its own executor when it finishes.
// Does not suspend when the coroutine already runs on `executor`.
class [[nodiscard]] SwitchTo : public detail::Awaitable {
public:
    explicit SwitchTo(Executor& target) noexcept : target_(&target) {}

    bool await_ready() const noexcept { return awaiting->executor == target_; }

    void await_suspend(std::coroutine_handle<> self) const {
        awaiting->executor = target_;
        target_->post([self] { self.resume(); });
    }

    void await_resume() const noexcept { awaiting->enter(); }

private:
    Executor* target_;
};

inline SwitchTo switchTo(Executor& target) noexcept {
    return SwitchTo(target);
}

} // namespace voxlet::concurrency
