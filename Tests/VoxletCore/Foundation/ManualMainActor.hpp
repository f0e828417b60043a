#pragma once

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace voxlet::test {

// A fresh manual main actor for one test: tasks are spawned on it and the
// actors under test run their executors on it, so one drain runs everything
// that is ready.
class ManualMainActor {
public:
    ManualMainActor() : main_(concurrency::MainActor::installManual()) {}
    ~ManualMainActor() { concurrency::MainActor::install(nullptr); }
    ManualMainActor(const ManualMainActor&) = delete;
    ManualMainActor& operator=(const ManualMainActor&) = delete;

    concurrency::ManualExecutor& executor() { return *main_; }
    void drain() { main_->runUntilIdle(); }

    // Spawns the task and runs what is ready; the task may still wait.
    template <class T>
    concurrency::TaskHandle<T> start(concurrency::Task<T> task) {
        auto handle = spawn(concurrency::MainActor::executor(), std::move(task));
        drain();
        return handle;
    }

    // Spawns the task and runs it to its end (no clock is moved).
    template <class T>
    T run(concurrency::Task<T> task) {
        auto handle = start(std::move(task));
        EXPECT_TRUE(handle.isDone());
        return handle.get();
    }

private:
    std::shared_ptr<concurrency::ManualExecutor> main_;
};

} // namespace voxlet::test
