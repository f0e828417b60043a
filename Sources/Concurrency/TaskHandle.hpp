#pragma once

#include "Concurrency/CancellationError.hpp"
#include "Concurrency/Executor.hpp"
#include "Concurrency/Suspension.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskState.hpp"

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace voxlet::concurrency {

namespace detail {

// The shared state of a spawned task: its cancellation, its outcome and who
// waits for it.
template <class T>
class SpawnState final : public TaskState {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    template <class... V>
    void succeed(V&&... value) {
        settle([&] { outcome_.template emplace<1>(std::forward<V>(value)...); });
    }

    void fail(std::exception_ptr error) {
        settle([&] { outcome_.template emplace<2>(std::move(error)); });
    }

    void abandon() noexcept override {
        if (isDone()) {
            return;
        }
        std::exception_ptr error = std::make_exception_ptr(CancellationError());
        settle([&] {
            if (outcome_.index() == 0) {
                outcome_.template emplace<2>(std::move(error));
            }
        });
    }

    bool isDone() const {
        std::lock_guard lock(mutex_);
        return outcome_.index() != 0;
    }

    void wait() const {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] { return outcome_.index() != 0; });
    }

    // Copies the value (or moves it out when it cannot be copied), or
    // rethrows the error. Only after isDone().
    T result() {
        std::unique_lock lock(mutex_);
        if (outcome_.index() == 2) {
            std::rethrow_exception(std::get<2>(outcome_));
        }
        if constexpr (std::is_void_v<T>) {
            return;
        } else if constexpr (std::is_copy_constructible_v<T>) {
            return std::get<1>(outcome_);
        } else {
            return std::move(std::get<1>(outcome_));
        }
    }

    // Adds a waiter unless the task is done already (then false).
    bool addWaiter(std::shared_ptr<Suspension> waiter) {
        std::lock_guard lock(mutex_);
        if (outcome_.index() != 0) {
            return false;
        }
        waiters_.push_back(std::move(waiter));
        return true;
    }

    // Runs `job` once the task is done (at once when it already is), on the
    // thread that finishes it.
    void whenDone(Job job) {
        {
            std::lock_guard lock(mutex_);
            if (outcome_.index() == 0) {
                completions_.push_back(std::move(job));
                return;
            }
        }
        job();
    }

private:
    template <class F>
    void settle(F&& store) {
        std::vector<std::shared_ptr<Suspension>> waiters;
        std::vector<Job> completions;
        {
            std::lock_guard lock(mutex_);
            if (outcome_.index() != 0) {
                return;
            }
            store();
            if (outcome_.index() == 0) {
                return;
            }
            waiters.swap(waiters_);
            completions.swap(completions_);
        }
        settled_.notify_all();
        for (auto& waiter : waiters) {
            if (waiter->claim()) {
                waiter->resume();
            }
        }
        for (auto& completion : completions) {
            completion();
        }
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    std::variant<std::monostate, Value, std::exception_ptr> outcome_;
    std::vector<std::shared_ptr<Suspension>> waiters_;
    std::vector<Job> completions_;
};

// The outermost coroutine of a spawned task: owns the task's frame and its
// state, and destroys itself when done.
class RootTask {
public:
    struct promise_type : PromiseBase {
        RootTask get_return_object() noexcept {
            return RootTask(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        InitialAwaiter initial_suspend() const noexcept { return InitialAwaiter{this}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
        ~promise_type() {
            // Destroyed unfinished (its executor dropped it): release waiters.
            if (task != nullptr) {
                task->abandon();
            }
        }
    };

    explicit RootTask(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
    RootTask(RootTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    RootTask(const RootTask&) = delete;
    RootTask& operator=(const RootTask&) = delete;
    RootTask& operator=(RootTask&&) = delete;
    ~RootTask() {
        if (handle_) {
            handle_.destroy();
        }
    }

    promise_type& promise() const noexcept { return handle_.promise(); }

    // The start job: runs the task, or destroys it when dropped unrun.
    struct Start {
        std::coroutine_handle<promise_type> handle;
        explicit Start(std::coroutine_handle<promise_type> h) noexcept : handle(h) {}
        Start(Start&& other) noexcept : handle(std::exchange(other.handle, {})) {}
        Start(const Start&) = delete;
        ~Start() {
            if (handle) {
                handle.destroy();
            }
        }
        void operator()() { std::exchange(handle, {}).resume(); }
    };
    Start start() noexcept { return Start(std::exchange(handle_, {})); }

private:
    std::coroutine_handle<promise_type> handle_;
};

template <class T, class F>
RootTask runSpawned(F makeTask, std::shared_ptr<SpawnState<T>> state) {
    try {
        Task<T> task = makeTask();
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->succeed();
        } else {
            T value = co_await task;
            state->succeed(std::move(value));
        }
    } catch (...) {
        state->fail(std::current_exception());
    }
}

template <class F>
struct SpawnedType;
template <class T>
struct SpawnedType<Task<T>> {
    using type = T;
};

} // namespace detail

// The handle of a spawned task. Copies share one task; dropping every handle
// detaches it (it keeps running). Awaiting value() does not pass the awaiting
// task's cancellation on: cancel the handle for that.
template <class T = void>
class TaskHandle {
public:
    TaskHandle() = default;

    void cancel() const { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }
    bool isDone() const { return state_->isDone(); }
    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    // Blocks this thread until the task is done (for tests and tools; never
    // on the thread that must run the task).
    void wait() const { state_->wait(); }
    // Blocks until done, then returns the value or rethrows the error.
    T get() const {
        state_->wait();
        return state_->result();
    }

    class [[nodiscard]] ValueAwaiter : public detail::Awaitable {
    public:
        explicit ValueAwaiter(std::shared_ptr<detail::SpawnState<T>> state) : state_(std::move(state)) {}
        bool await_ready() const { return state_->isDone(); }
        bool await_suspend(std::coroutine_handle<> self) {
            auto waiter = std::make_shared<detail::Suspension>(self, awaiting->executor);
            if (!state_->addWaiter(waiter)) {
                return false;
            }
            return waiter->finishSetup();
        }
        T await_resume() {
            awaiting->enter();
            return state_->result();
        }

    private:
        std::shared_ptr<detail::SpawnState<T>> state_;
    };

    // `co_await handle.value()`: the task's value, or its error rethrown.
    ValueAwaiter value() const { return ValueAwaiter(state_); }

    // Runs `job` on the finishing thread once the task is done.
    void whenDone(Job job) const { state_->whenDone(std::move(job)); }

private:
    template <class F>
    friend auto spawn(Executor& executor, F&& makeTask);
    explicit TaskHandle(std::shared_ptr<detail::SpawnState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::SpawnState<T>> state_;
};

// Starts a task on `executor` (posted, not run inline) and returns its handle.
// Pass either a Task or a callable that returns one: the callable is kept
// alive inside the task until it ends, so a lambda's captures stay valid for
// a coroutine lambda (prefer this over calling a capturing coroutine lambda
// in place, whose captures would die with the temporary).
template <class F>
auto spawn(Executor& executor, F&& makeTask) {
    using Callable = std::decay_t<F>;
    if constexpr (std::is_invocable_v<Callable&>) {
        using T = typename detail::SpawnedType<std::invoke_result_t<Callable&>>::type;
        auto state = std::make_shared<detail::SpawnState<T>>();
        detail::RootTask root = detail::runSpawned<T>(Callable(std::forward<F>(makeTask)), state);
        root.promise().executor = &executor;
        root.promise().task = state.get();
        root.promise().resumesAnywhere = true;
        executor.post(root.start());
        return TaskHandle<T>(std::move(state));
    } else {
        auto holder = [task = Callable(std::forward<F>(makeTask))]() mutable { return std::move(task); };
        return spawn(executor, std::move(holder));
    }
}

} // namespace voxlet::concurrency
