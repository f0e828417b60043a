#pragma once

#include "Concurrency/Executor.hpp"
#include "Concurrency/TaskState.hpp"

#include <atomic>
#include <cassert>
#include <concepts>
#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace voxlet::concurrency {

namespace detail {

class PromiseBase;

// Base of every awaitable of this runtime. A coroutine's await_transform hands
// it the awaiting promise, so it knows which executor to resume on and which
// task's cancellation to follow.
struct Awaitable {
    PromiseBase* awaiting = nullptr;
};

template <class A>
concept RuntimeAwaitable = std::derived_from<std::remove_cvref_t<A>, Awaitable>;

// What every coroutine of the runtime knows about itself: the executor it runs
// on (changed by switchTo) and the task it belongs to.
class PromiseBase {
public:
    Executor* executor = nullptr;
    TaskState* task = nullptr;
    // Set on the outermost coroutine of a spawned task, which only records
    // the outcome: it may finish wherever the task's last coroutine ends.
    bool resumesAnywhere = false;

    // Makes this coroutine's task the current one on this thread.
    void enter() const noexcept { setCurrentTaskState(task); }

    // Hands back a thin, trivially destructible view of the awaitable: g++ 12
    // mishandles awaiters returned by reference from await_transform.
    template <class A>
    struct Bound {
        A* inner;
        bool await_ready() { return inner->await_ready(); }
        template <class Handle>
        auto await_suspend(Handle self) {
            return inner->await_suspend(self);
        }
        decltype(auto) await_resume() { return inner->await_resume(); }
    };

    template <class A>
    auto await_transform(A&& awaitable) noexcept {
        static_assert(RuntimeAwaitable<A>,
                      "co_await only a Task, a clock sleep, a stream's next(), a continuation, a task handle's "
                      "value() or switchTo(); wrap a callback API in withCheckedContinuation");
        awaitable.awaiting = this;
        return Bound<std::remove_reference_t<A>>{&awaitable};
    }

    // The first resumption of a lazy coroutine enters its task.
    struct InitialAwaiter {
        const PromiseBase* promise;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        void await_resume() const noexcept { promise->enter(); }
    };
};

template <class T>
class TaskResult {
public:
    template <class U = T>
        requires std::convertible_to<U&&, T>
    void return_value(U&& value) {
        result_.template emplace<1>(std::forward<U>(value));
    }
    void unhandled_exception() noexcept { result_.template emplace<2>(std::current_exception()); }

    T take() {
        if (result_.index() == 2) {
            std::rethrow_exception(std::get<2>(result_));
        }
        return std::move(std::get<1>(result_));
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <>
class TaskResult<void> {
public:
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error_ = std::current_exception(); }

    void take() {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::exception_ptr error_;
};

} // namespace detail

// An async function: a lazy coroutine that starts when it is awaited (or
// spawned) and runs on the awaiting coroutine's executor and task. After every
// co_await it resumes on its own executor: when an awaited task finished on
// another executor (an actor's), the awaiter is posted back to its own.
// A Task that is destroyed without running destroys its frame and leaks
// nothing. Each Task is awaited at most once.
template <class T = void>
class [[nodiscard]] Task : public detail::Awaitable {
public:
    static_assert(!std::is_reference_v<T>, "a Task returns a value, not a reference");

    struct promise_type : detail::PromiseBase, detail::TaskResult<T> {
        std::coroutine_handle<> continuation;
        Executor* awaiterExecutor = nullptr;
        // Set by whichever of "the awaiter has suspended" and "the task has
        // finished" happens second, who then continues the awaiter. This keeps
        // a task that finishes at once from growing the stack.
        std::atomic<bool> handoff{false};

        Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        InitialAwaiter initial_suspend() const noexcept { return InitialAwaiter{this}; }

        struct FinalAwaiter {
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) const noexcept {
                promise_type& promise = self.promise();
                if (!promise.handoff.exchange(true, std::memory_order_acq_rel)) {
                    // Finished before the awaiter suspended: it goes on by itself.
                    return std::noop_coroutine();
                }
                std::coroutine_handle<> continuation = promise.continuation;
                Executor* target = promise.awaiterExecutor;
                if (target == nullptr || target == promise.executor) {
                    return continuation;
                }
                target->post([continuation] { continuation.resume(); });
                return std::noop_coroutine();
            }
            void await_resume() const noexcept {}
        };
        FinalAwaiter final_suspend() const noexcept { return {}; }
    };

    Task(Task&& other) noexcept : detail::Awaitable(other), handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            destroy();
            awaiting = other.awaiting;
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { destroy(); }

    bool isValid() const noexcept { return static_cast<bool>(handle_); }

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> awaiter) {
        assert(handle_ && "awaiting an empty Task");
        assert(awaiting != nullptr);
        promise_type& promise = handle_.promise();
        promise.continuation = awaiter;
        promise.awaiterExecutor = awaiting->resumesAnywhere ? nullptr : awaiting->executor;
        promise.executor = awaiting->executor;
        promise.task = awaiting->task;
        handle_.resume();
        return !promise.handoff.exchange(true, std::memory_order_acq_rel);
    }

    T await_resume() {
        awaiting->enter();
        return handle_.promise().take();
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

    void destroy() noexcept {
        if (handle_) {
            std::exchange(handle_, {}).destroy();
        }
    }

    std::coroutine_handle<promise_type> handle_;
};

} // namespace voxlet::concurrency
