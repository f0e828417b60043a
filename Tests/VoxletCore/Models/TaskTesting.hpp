#pragma once

// Running a task of the core from a test: on the shared background pool,
// waited for with a bound.

#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace voxlet::test {

// Starts `makeTask` (a coroutine lambda; it is kept alive with the task).
template <class F>
auto startTask(F makeTask) {
    return concurrency::spawn(concurrency::backgroundExecutor(), std::move(makeTask));
}

template <class T>
bool finishesWithin(const concurrency::TaskHandle<T>& handle, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!handle.isDone() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return handle.isDone();
}

// The task's value (or its error, rethrown); a task still running after
// `limit` is cancelled and fails the test.
template <class T>
T finish(const concurrency::TaskHandle<T>& handle, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (!finishesWithin(handle, limit)) {
        ADD_FAILURE() << "the task did not finish in time";
        handle.cancel();
    }
    return handle.get();
}

} // namespace voxlet::test
