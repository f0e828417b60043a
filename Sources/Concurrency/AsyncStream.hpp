#pragma once

#include "Concurrency/Fault.hpp"
#include "Concurrency/Suspension.hpp"
#include "Concurrency/Task.hpp"
#include "Concurrency/TaskState.hpp"

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace voxlet::concurrency {

// Why a stream ended: its producer finished it, or its consumer went away
// (was cancelled, or dropped the stream).
enum class StreamTermination { finished, cancelled };

namespace detail {

template <class T>
class StreamState {
public:
    using TerminationHandler = std::function<void(StreamTermination)>;

    bool yield(T value) {
        std::shared_ptr<Suspension> waiter;
        {
            std::lock_guard lock(mutex_);
            if (finished_ || cancelled_) {
                return false;
            }
            if (waiter_ && waiter_->claim()) {
                *slot_ = std::move(value);
                waiter = takeWaiter();
            } else {
                buffer_.push_back(std::move(value));
            }
        }
        if (waiter) {
            waiter->resume();
        }
        return true;
    }

    void finish() {
        std::shared_ptr<Suspension> waiter;
        TerminationHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (finished_ || cancelled_) {
                return;
            }
            finished_ = true;
            if (buffer_.empty() && waiter_ && waiter_->claim()) {
                waiter = takeWaiter();
            }
            handler = std::move(onTermination_);
            onTermination_ = nullptr;
        }
        conclude(handler, StreamTermination::finished, waiter);
    }

    // The consumer went away: the buffer is dropped and the stream ends now.
    void cancel() {
        std::shared_ptr<Suspension> waiter;
        TerminationHandler handler;
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) {
                return;
            }
            const bool alreadyTerminated = finished_;
            cancelled_ = true;
            dropped.swap(buffer_);
            if (waiter_ && waiter_->claim()) {
                waiter = takeWaiter();
            }
            if (!alreadyTerminated) {
                handler = std::move(onTermination_);
            }
            onTermination_ = nullptr;
        }
        conclude(handler, StreamTermination::cancelled, waiter);
    }

    void setOnTermination(TerminationHandler handler) {
        std::optional<StreamTermination> already;
        {
            std::lock_guard lock(mutex_);
            if (!finished_ && !cancelled_) {
                onTermination_ = std::move(handler);
                return;
            }
            already = cancelled_ && !finished_ ? StreamTermination::cancelled : StreamTermination::finished;
        }
        // Set after the end: the handler still runs, once, at once.
        if (handler) {
            handler(*already);
        }
    }

    // What next() can answer without waiting: a buffered value, or the end.
    bool poll(std::optional<T>& result) {
        std::lock_guard lock(mutex_);
        return pollLocked(result);
    }

    // Registers the waiter unless an answer is there already (then false).
    bool wait(std::optional<T>& result, std::shared_ptr<Suspension> waiter) {
        std::lock_guard lock(mutex_);
        if (pollLocked(result)) {
            return false;
        }
        if (waiter_) {
            reportFault("AsyncStream: next() awaited by two consumers at once; the second gets the end");
            return false;
        }
        waiter_ = std::move(waiter);
        slot_ = &result;
        return true;
    }

private:
    // Outside the lock: onTermination first, then the consumer resumes.
    static void conclude(const TerminationHandler& handler, StreamTermination reason,
                         const std::shared_ptr<Suspension>& waiter) {
        if (handler) {
            handler(reason);
        }
        if (waiter) {
            waiter->resume();
        }
    }

    bool pollLocked(std::optional<T>& result) {
        if (!buffer_.empty()) {
            result = std::move(buffer_.front());
            buffer_.pop_front();
            return true;
        }
        return finished_ || cancelled_;
    }

    std::shared_ptr<Suspension> takeWaiter() {
        slot_ = nullptr;
        return std::exchange(waiter_, nullptr);
    }

    std::mutex mutex_;
    std::deque<T> buffer_;
    bool finished_ = false;
    bool cancelled_ = false;
    TerminationHandler onTermination_;
    std::shared_ptr<Suspension> waiter_;
    std::optional<T>* slot_ = nullptr;
};

// Finishes the stream when the last copy of its continuation goes away, so a
// consumer is never left waiting for a producer that no longer exists.
template <class T>
struct StreamProducer {
    std::shared_ptr<StreamState<T>> state;
    explicit StreamProducer(std::shared_ptr<StreamState<T>> s) : state(std::move(s)) {}
    StreamProducer(const StreamProducer&) = delete;
    StreamProducer& operator=(const StreamProducer&) = delete;
    ~StreamProducer() { state->finish(); }
};

} // namespace detail

// An asynchronous sequence with one consumer and any number of producers on
// any threads. The buffer is unbounded. next() returns the values in yield
// order, then nothing once the stream is finished (after the buffer is
// drained) or its consumer is cancelled (at once; the buffer is dropped).
// onTermination runs exactly once: on finish, on the consuming task's
// cancellation while it asks for a value, or when the stream is destroyed.
template <class T>
class AsyncStream {
public:
    // The producer side; copies share one stream and are safe from any thread.
    class Continuation {
    public:
        // Buffers the value (or hands it to the waiting consumer); false, and
        // the value is dropped, once the stream has ended.
        bool yield(T value) const { return producer_->state->yield(std::move(value)); }
        void finish() const { producer_->state->finish(); }
        void onTermination(std::function<void(StreamTermination)> handler) const {
            producer_->state->setOnTermination(std::move(handler));
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<detail::StreamState<T>> state)
            : producer_(std::make_shared<detail::StreamProducer<T>>(std::move(state))) {}
        std::shared_ptr<detail::StreamProducer<T>> producer_;
    };

    class [[nodiscard]] NextAwaiter : public detail::Awaitable {
    public:
        explicit NextAwaiter(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}

        bool await_ready() {
            if (awaiting->task != nullptr && awaiting->task->isCancelled()) {
                state_->cancel();
            }
            return state_->poll(result_);
        }

        bool await_suspend(std::coroutine_handle<> self) {
            auto waiter = std::make_shared<detail::Suspension>(self, awaiting->executor);
            if (!state_->wait(result_, waiter)) {
                return false;
            }
            if (awaiting->task != nullptr) {
                cancellation_ = awaiting->task->addCancellationHandler([state = state_] { state->cancel(); });
            }
            return waiter->finishSetup();
        }

        std::optional<T> await_resume() {
            awaiting->enter();
            if (awaiting->task != nullptr) {
                awaiting->task->removeCancellationHandler(cancellation_);
            }
            return std::move(result_);
        }

    private:
        std::shared_ptr<detail::StreamState<T>> state_;
        std::optional<T> result_;
        detail::TaskState::HandlerId cancellation_ = 0;
    };

    // A stream and its continuation.
    static std::pair<AsyncStream, Continuation> makeStream() {
        auto state = std::make_shared<detail::StreamState<T>>();
        return {AsyncStream(state), Continuation(state)};
    }

    // Builds a stream and hands its continuation to `build` at once.
    explicit AsyncStream(const std::function<void(Continuation)>& build)
        : state_(std::make_shared<detail::StreamState<T>>()) {
        build(Continuation(state_));
    }

    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            end();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { end(); }

    // `while (auto value = co_await stream.next())`
    NextAwaiter next() { return NextAwaiter(state_); }

private:
    explicit AsyncStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}

    void end() {
        if (state_) {
            state_->cancel();
        }
    }

    std::shared_ptr<detail::StreamState<T>> state_;
};

} // namespace voxlet::concurrency
