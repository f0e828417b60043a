#pragma once

#include "Base/Error.hpp"
#include "Concurrency/Task.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace voxlet::app {

// A misuse a feature survives (an operation of a client nobody bound, an
// action for a child that is not there). Goes to the runtime's fault report,
// which fails a test and is logged by the program.
void reportIssue(std::string_view message);

// "Unimplemented: 'PasteboardClient.changeCount'".
std::string unimplementedMessage(std::string_view operation);

// Thrown by an unbound throwing operation that has no fallback.
class UnimplementedError : public voxlet::Error {
public:
    explicit UnimplementedError(std::string_view operation)
        : Error("Unimplemented", 1, unimplementedMessage(operation)) {}
};

namespace detail {

template <class T>
struct TaskValue {
    using type = void;
    static constexpr bool isTask = false;
};
template <class T>
struct TaskValue<concurrency::Task<T>> {
    using type = T;
    static constexpr bool isTask = true;
};

template <class T>
concurrency::Task<T> readyTask(T value) {
    co_return value;
}
inline concurrency::Task<void> finishedTask() {
    co_return;
}
template <class T>
concurrency::Task<T> throwingTask(std::string operation) {
    throw UnimplementedError(operation);
    co_return T();
}
template <>
inline concurrency::Task<void> throwingTask<void>(std::string operation) {
    throw UnimplementedError(operation);
    co_return;
}

// A fallback is the value itself or a function that makes it (for values
// that cannot be copied, such as a finished stream).
template <class T, class F>
T makeFallback(const F& fallback) {
    if constexpr (std::is_invocable_r_v<T, const F&>) {
        return fallback();
    } else {
        return T(fallback);
    }
}

template <class Signature>
struct Unimplemented;

template <class Signature>
struct FunctionOf {
    using type = std::function<Signature>;
};
template <class Signature>
struct FunctionOf<std::function<Signature>> {
    using type = std::function<Signature>;
};

// The member's own type serves as well: unimplemented<decltype(Client::operation)>.
template <class Signature>
struct Unimplemented<std::function<Signature>> : Unimplemented<Signature> {};

template <class R, class... Args>
struct Unimplemented<R(Args...)> {
    using Value = typename TaskValue<R>::type;
    static constexpr bool isTask = TaskValue<R>::isTask;
    using Result = std::conditional_t<isTask, Value, R>;

    // Answers the fallback (the result's default when none is given),
    // reporting `operation` first unless it is absent.
    template <class... F>
    static std::function<R(Args...)> answering(std::optional<std::string> operation, F... fallback) {
        static_assert(sizeof...(F) <= 1, "at most one fallback");
        return [operation = std::move(operation), fallback...](Args...) -> R {
            if (operation) reportIssue(unimplementedMessage(*operation));
            if constexpr (std::is_void_v<Result>) {
                static_assert(sizeof...(F) == 0, "an operation without a result takes no fallback");
                if constexpr (isTask) {
                    return finishedTask();
                } else {
                    return;
                }
            } else {
                Result value = [&] {
                    if constexpr (sizeof...(F) == 1) {
                        return makeFallback<Result>(fallback...);
                    } else {
                        return Result{};
                    }
                }();
                if constexpr (isTask) {
                    return readyTask<Result>(std::move(value));
                } else {
                    return value;
                }
            }
        };
    }

    template <class... F>
    static std::function<R(Args...)> make(std::string operation, F... fallback) {
        return answering(std::optional<std::string>(std::move(operation)), std::move(fallback)...);
    }

    static std::function<R(Args...)> makeThrowing(std::string operation) {
        return [operation = std::move(operation)](Args...) -> R {
            reportIssue(unimplementedMessage(operation));
            if constexpr (isTask) {
                return throwingTask<Result>(operation);
            } else {
                throw UnimplementedError(operation);
            }
        };
    }
};

} // namespace detail

// The unbound value of one function: calling it reports "Unimplemented:
// '<operation>'" and answers the fallback (the result type's default when
// none is given; for a function returning Task<T>, a task that answers it at
// once). A client's operations get theirs from its operation list
// (ClientOperations.hpp); a key whose value is one function uses this:
//
//     static Value testValue() { return unimplemented<UUID()>("UUIDGenerator.uuid"); }
template <class Signature, class... Fallback>
typename detail::FunctionOf<Signature>::type unimplemented(std::string operation, Fallback... fallback) {
    return detail::Unimplemented<Signature>::make(std::move(operation), std::move(fallback)...);
}

// The same for a throwing operation without a fallback: reports, then throws
// UnimplementedError (for a Task, when it is awaited).
template <class Signature>
typename detail::FunctionOf<Signature>::type unimplementedThrowing(std::string operation) {
    return detail::Unimplemented<Signature>::makeThrowing(std::move(operation));
}

} // namespace voxlet::app
