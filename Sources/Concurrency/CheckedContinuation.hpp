#pragma once

#include "Base/Error.hpp"
#include "Concurrency/Fault.hpp"
#include "Concurrency/Suspension.hpp"
#include "Concurrency/Task.hpp"

#include <coroutine>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace voxlet::concurrency {

template <class T, class Body, bool Throwing>
class ContinuationAwaiter;

// What a co_await on a continuation throws when every copy of the
// continuation was destroyed without resuming it (a reported fault).
class ContinuationDroppedError : public voxlet::Error {
public:
    ContinuationDroppedError()
        : Error("CheckedContinuation", 1, "The operation ended without reporting its outcome.") {}
};

namespace detail {

// The outcome slot of one suspended coroutine, filled exactly once.
template <class T>
class ContinuationCore {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    ContinuationCore(std::coroutine_handle<> handle, Executor* executor, const char* name)
        : suspension_(handle, executor), name_(name) {}

    template <class... V>
    void resumeReturning(V&&... value) {
        if (claimOrReport()) {
            outcome_.template emplace<1>(std::forward<V>(value)...);
            suspension_.resume();
        }
    }

    void resumeThrowing(std::exception_ptr error) {
        if (claimOrReport()) {
            outcome_.template emplace<2>(std::move(error));
            suspension_.resume();
        }
    }

    // The body threw before resuming: the error becomes the outcome.
    void bodyThrew(std::exception_ptr error) {
        if (suspension_.claim()) {
            outcome_.template emplace<2>(std::move(error));
            suspension_.resume();
        } else {
            reportFault(std::string(name_) + ": the body threw after resuming its continuation; the error is dropped");
        }
    }

    // The last copy went away: an unresumed coroutine would wait forever (and
    // keep its frame), so it is resumed with ContinuationDroppedError.
    void dropped() {
        if (suspension_.claim()) {
            reportFault(std::string(name_) + ": continuation dropped without being resumed; the awaiting task gets an error");
            outcome_.template emplace<2>(std::make_exception_ptr(ContinuationDroppedError()));
            suspension_.resume();
        }
    }

    bool finishSetup() noexcept { return suspension_.finishSetup(); }

    T take() {
        if (outcome_.index() == 2) {
            std::rethrow_exception(std::get<2>(outcome_));
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(std::get<1>(outcome_));
        }
    }

private:
    bool claimOrReport() {
        if (suspension_.claim()) {
            return true;
        }
        reportFault(std::string(name_) + ": continuation resumed more than once; the later outcome is dropped");
        return false;
    }

    Suspension suspension_;
    const char* name_;
    std::variant<std::monostate, Value, std::exception_ptr> outcome_;
};

// Shared by every copy of one continuation; the last copy to go notices a
// continuation that was never resumed.
template <class T>
struct ContinuationToken {
    std::shared_ptr<ContinuationCore<T>> core;
    explicit ContinuationToken(std::shared_ptr<ContinuationCore<T>> c) : core(std::move(c)) {}
    ContinuationToken(const ContinuationToken&) = delete;
    ContinuationToken& operator=(const ContinuationToken&) = delete;
    ~ContinuationToken() { core->dropped(); }
};

} // namespace detail

// Resumes a coroutine suspended in withCheckedContinuation, exactly once,
// from any thread; the coroutine goes on on its own executor. A second resume
// is dropped and reported (see Fault.hpp). When the last copy is destroyed
// unresumed, that is reported too and the coroutine resumes by throwing
// ContinuationDroppedError. Copies share one continuation.
template <class T>
class CheckedContinuation {
public:
    template <class U = T>
        requires(!std::is_void_v<U>)
    void resume(U value) const {
        token_->core->resumeReturning(std::move(value));
    }

    template <class U = T>
        requires std::is_void_v<U>
    void resume() const {
        token_->core->resumeReturning();
    }

protected:
    template <class, class, bool>
    friend class ContinuationAwaiter;
    explicit CheckedContinuation(std::shared_ptr<detail::ContinuationToken<T>> token) : token_(std::move(token)) {}

    std::shared_ptr<detail::ContinuationToken<T>> token_;
};

// The same, for an operation that can fail: the awaiting coroutine rethrows.
template <class T>
class CheckedThrowingContinuation : public CheckedContinuation<T> {
public:
    void resumeThrowing(std::exception_ptr error) const { this->token_->core->resumeThrowing(std::move(error)); }

    template <class E>
        requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
    void resumeThrowing(E&& error) const {
        resumeThrowing(std::make_exception_ptr(std::forward<E>(error)));
    }

private:
    template <class, class, bool>
    friend class ContinuationAwaiter;
    explicit CheckedThrowingContinuation(std::shared_ptr<detail::ContinuationToken<T>> token)
        : CheckedContinuation<T>(std::move(token)) {}
};

// Suspends the coroutine and calls `body` with its continuation.
template <class T, class Body, bool Throwing>
class [[nodiscard]] ContinuationAwaiter : public detail::Awaitable {
public:
    using ContinuationType = std::conditional_t<Throwing, CheckedThrowingContinuation<T>, CheckedContinuation<T>>;

    ContinuationAwaiter(Body body, const char* name) : body_(std::move(body)), name_(name) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> self) {
        core_ = std::make_shared<detail::ContinuationCore<T>>(self, awaiting->executor, name_);
        {
            // Our copy of the token outlives the body's, so a body that throws
            // is told apart from one that dropped its continuation.
            auto token = std::make_shared<detail::ContinuationToken<T>>(core_);
            try {
                body_(ContinuationType(token));
            } catch (...) {
                core_->bodyThrew(std::current_exception());
            }
        }
        return core_->finishSetup();
    }

    T await_resume() {
        awaiting->enter();
        return core_->take();
    }

private:
    Body body_;
    const char* name_;
    std::shared_ptr<detail::ContinuationCore<T>> core_;
};

// `T value = co_await withCheckedContinuation<T>(body)`: suspends, calls
// body(CheckedContinuation<T>) at once, and returns what it is resumed with.
// Name the body lambda in a variable first (g++ 12).
template <class T, class Body>
ContinuationAwaiter<T, Body, false> withCheckedContinuation(Body body) {
    return ContinuationAwaiter<T, Body, false>(std::move(body), "withCheckedContinuation");
}

// As above, with a CheckedThrowingContinuation<T>: resumeThrowing(error)
// makes the co_await throw.
template <class T, class Body>
ContinuationAwaiter<T, Body, true> withCheckedThrowingContinuation(Body body) {
    return ContinuationAwaiter<T, Body, true>(std::move(body), "withCheckedThrowingContinuation");
}

} // namespace voxlet::concurrency
