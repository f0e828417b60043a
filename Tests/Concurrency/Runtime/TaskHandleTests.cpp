/*
 * Checks the ways a spawned task hands its result over: co_await on the handle's value(), a
 * blocking get(), and RunLoop::run. Manual executors and a test clock let the first tests decide
 * when each step runs, while the last two use real pool threads and compare thread ids.
 */
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/RunLoop.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/TestClock.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include "RunningThread.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace voxlet::concurrency;
using namespace std::chrono_literals;

TEST(TaskHandle, EveryAwaiterOfAValueResumesOnItsOwnExecutorOnceTheTaskEnds) {
    ManualExecutor main;
    ManualExecutor other;
    TestClock clock;
    auto producer = spawn(main, [&clock]() -> Task<std::string> {
        co_await clock.sleep(1s);
        co_return "ready";
    });
    std::vector<std::pair<std::string, Executor*>> seen;
    auto consumer = [&](Executor* expected) {
        // expected is captured by value because the outer lambda's parameter is gone by the time
        // the coroutine runs.
        return [&seen, &producer, expected]() -> Task<void> {
            std::string value = co_await producer.value();
            seen.emplace_back(value, Executor::current());
            EXPECT_EQ(Executor::current(), expected);
        };
    };
    auto first = spawn(main, consumer(&main));
    auto second = spawn(other, consumer(&other));
    main.runUntilIdle();
    other.runUntilIdle();
    EXPECT_TRUE(seen.empty());

    clock.advance(1s);
    // The producer belongs to main, so main is drained first: that ends the task, and only then
    // does the second consumer have a value to resume with on other.
    main.runUntilIdle();
    other.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "ready");
    EXPECT_EQ(seen[1].first, "ready");
    EXPECT_TRUE(first.isDone() && second.isDone());
}

TEST(TaskHandle, AwaitingAFailedTaskRethrowsItsError) {
    ManualExecutor executor;
    auto failing = spawn(executor, []() -> Task<int> {
        throw std::runtime_error("broken");
        // Never reached, but the co_return makes this lambda a coroutine; without it the throw
        // would leave the call itself instead of failing the task.
        co_return 0;
    });
    auto observer = spawn(executor, [&failing]() -> Task<std::string> {
        try {
            co_await failing.value();
        } catch (const std::runtime_error& error) {
            co_return error.what();
        }
        co_return "no error";
    });
    executor.runUntilIdle();
    EXPECT_EQ(observer.get(), "broken");
}

TEST(TaskHandle, GetBlocksUntilATaskOnAnotherThreadFinishes) {
    auto handle = spawn(backgroundExecutor(), []() -> Task<std::thread::id> {
        co_return voxlet::test::runningThread();
    });
    EXPECT_NE(handle.get(), std::this_thread::get_id());
}

TEST(RunLoop, RunsATaskToItsEndOnTheCallingThread) {
    RunLoop loop;
    const auto loopThread = std::this_thread::get_id();
    auto program = [&]() -> Task<int> {
        EXPECT_EQ(voxlet::test::runningThread(), loopThread);
        co_await switchTo(backgroundExecutor());
        EXPECT_NE(voxlet::test::runningThread(), loopThread);
        // run() has to keep serving the loop while the program is away on the pool, or this switch
        // would never resume.
        co_await switchTo(loop);
        EXPECT_TRUE(loop.isCurrent());
        co_return 3;
    };
    EXPECT_EQ(loop.run(program()), 3);
}
