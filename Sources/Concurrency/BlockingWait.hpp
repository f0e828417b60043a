#pragma once

#include "Concurrency/Task.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <optional>
#include <type_traits>
#include <utility>

namespace voxlet::concurrency {

// Runs `task` on the background pool and blocks this thread until it ends,
// returning its value (moved out, never copied) or rethrowing its error. For
// tests, benchmarks and command-line tools; never on a thread the task needs.
template <class T>
T blockingWait(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        spawn(backgroundExecutor(), std::move(task)).get();
    } else {
        std::optional<T> value;
        auto caller = [&]() -> Task<void> { value.emplace(co_await std::move(task)); };
        spawn(backgroundExecutor(), caller).get();
        return std::move(*value);
    }
}

} // namespace voxlet::concurrency
