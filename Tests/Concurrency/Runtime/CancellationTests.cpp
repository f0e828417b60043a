#include "Concurrency/Cancellation.hpp"
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/ImmediateClock.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/TestClock.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace voxlet::concurrency;
using namespace std::chrono_literals;

namespace {

Task<std::string> sleepingGrandchild(Clock& clock, std::vector<std::string>& trail) {
    trail.push_back("grandchild sleeps");
    try {
        co_await clock.sleep(1h);
    } catch (const CancellationError&) {
        trail.push_back(isCancelled() ? "grandchild woke cancelled" : "grandchild woke, flag unset");
        throw;
    }
    co_return "slept";
}

Task<std::string> child(Clock& clock, std::vector<std::string>& trail) {
    std::string result = co_await sleepingGrandchild(clock, trail);
    trail.push_back("child went on");
    co_return result;
}

} // namespace

TEST(Cancellation, ReachesAwaitedChildrenAndWakesTheirSleepAtOnce) {
    ManualExecutor executor;
    TestClock clock;
    std::vector<std::string> trail;
    auto handle = spawn(executor, child(clock, trail));
    executor.runUntilIdle();
    ASSERT_EQ(trail, (std::vector<std::string>{"grandchild sleeps"}));

    handle.cancel();
    executor.runUntilIdle(); // the clock never moves: only the cancel can wake it
    EXPECT_EQ(trail, (std::vector<std::string>{"grandchild sleeps", "grandchild woke cancelled"}));
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0u) << "a cancelled sleeper leaves the clock";
}

TEST(Cancellation, WakesARealTimeSleepOnAnotherThreadAtOnce) {
    ContinuousClock clock;
    std::atomic<bool> asleep{false};
    auto handle = spawn(backgroundExecutor(), [&]() -> Task<void> {
        asleep = true;
        co_await clock.sleep(1h);
    });
    ManualExecutor waiter;
    ASSERT_TRUE(waiter.runUntil([&] { return asleep.load(); }, 10s));
    handle.cancel();
    handle.wait(); // returns only because the cancel woke the hour-long sleep
    EXPECT_THROW(handle.get(), CancellationError);
}

TEST(Cancellation, CheckCancellationThrowsOnlyInACancelledTask) {
    EXPECT_FALSE(isCancelled()) << "outside any task";
    EXPECT_NO_THROW(checkCancellation());

    ManualExecutor executor;
    ManualExecutor elsewhere;
    std::vector<std::string> trail;
    auto handle = spawn(executor, [&]() -> Task<void> {
        trail.push_back(isCancelled() ? "cancelled" : "running");
        checkCancellation();
        co_await switchTo(elsewhere); // suspended here while the test cancels
        trail.push_back(isCancelled() ? "cancelled" : "running");
        checkCancellation();
        trail.push_back("not reached");
    });
    executor.runUntilIdle();
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    elsewhere.runUntilIdle();
    EXPECT_EQ(trail, (std::vector<std::string>{"running", "cancelled"}));
    EXPECT_THROW(handle.get(), CancellationError);
}

TEST(Cancellation, AnAlreadyCancelledTaskCannotSleepEvenOnAnImmediateClock) {
    ManualExecutor executor;
    ManualExecutor elsewhere;
    ImmediateClock clock;
    const auto start = clock.now();
    auto handle = spawn(executor, [&]() -> Task<void> {
        co_await switchTo(elsewhere);
        co_await clock.sleep(5s);
    });
    executor.runUntilIdle();
    handle.cancel();
    elsewhere.runUntilIdle();
    EXPECT_THROW(handle.get(), CancellationError);
    EXPECT_EQ(clock.now(), start) << "the cancelled sleep did not happen";
}

TEST(Cancellation, ASpawnedTaskDoesNotInheritItsSpawnersCancellation) {
    ManualExecutor executor;
    ManualExecutor elsewhere;
    TaskHandle<bool> inner;
    auto outer = spawn(executor, [&]() -> Task<void> {
        inner = spawn(executor, []() -> Task<bool> { co_return isCancelled(); });
        co_await switchTo(elsewhere);
    });
    executor.runUntilIdle();
    outer.cancel();
    executor.runUntilIdle();
    elsewhere.runUntilIdle();
    EXPECT_FALSE(inner.get());
}

namespace {

Task<void> nap(Clock& clock, Clock::Duration duration) {
    co_await clock.sleep(duration);
}

} // namespace

TEST(WithTaskCancellationHandler, RunsOnCancelOnceWhileTheOperationWaits) {
    ManualExecutor executor;
    TestClock clock;
    int cancels = 0;
    auto handle = spawn(executor, [&]() -> Task<std::string> {
        auto onCancel = [&cancels] { ++cancels; };
        try {
            co_await withTaskCancellationHandler(nap(clock, 1h), onCancel);
        } catch (const CancellationError&) {
            co_return "cancelled";
        }
        co_return "finished";
    });
    executor.runUntilIdle();
    EXPECT_EQ(cancels, 0);
    handle.cancel();
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(handle.get(), "cancelled");
}

TEST(WithTaskCancellationHandler, InAnAlreadyCancelledTaskRunsOnCancelBeforeTheOperation) {
    ManualExecutor executor;
    ManualExecutor elsewhere;
    std::vector<std::string> trail;
    auto operation = [&trail]() -> Task<void> {
        trail.push_back("operation");
        co_return;
    };
    auto handle = spawn(executor, [&]() -> Task<void> {
        co_await switchTo(elsewhere);
        auto onCancel = [&trail] { trail.push_back("onCancel"); };
        co_await withTaskCancellationHandler(operation(), onCancel);
    });
    executor.runUntilIdle();
    handle.cancel();
    elsewhere.runUntilIdle();
    EXPECT_EQ(trail, (std::vector<std::string>{"onCancel", "operation"}));
}

TEST(WithTaskCancellationHandler, NeverRunsOnCancelWhenTheCancelComesAfterTheOperation) {
    ManualExecutor executor;
    ManualExecutor elsewhere;
    ImmediateClock clock;
    int cancels = 0;
    auto handle = spawn(executor, [&]() -> Task<void> {
        auto onCancel = [&cancels] { ++cancels; };
        co_await withTaskCancellationHandler(nap(clock, 1s), onCancel);
        co_await switchTo(elsewhere);
    });
    executor.runUntilIdle();
    handle.cancel();
    elsewhere.runUntilIdle();
    EXPECT_EQ(cancels, 0);
    EXPECT_NO_THROW(handle.get());
}

// A handler may run on the cancelling thread while the operation ends on
// another; whatever it touches must stay valid until it returns.
TEST(WithTaskCancellationHandler, DoesNotReturnWhileOnCancelIsStillRunning) {
    ManualExecutor gate;
    auto release = spawn(gate, []() -> Task<void> { co_return; });
    std::atomic<bool> handlerStarted{false};
    std::atomic<bool> handlerMayFinish{false};
    std::atomic<bool> handlerFinished{false};
    auto handle = spawn(backgroundExecutor(), [&]() -> Task<bool> {
        auto waitForGate = [&release]() -> Task<void> { co_await release.value(); };
        auto onCancel = [&] {
            handlerStarted = true;
            while (!handlerMayFinish.load()) {
                std::this_thread::yield();
            }
            handlerFinished = true;
        };
        co_await withTaskCancellationHandler(waitForGate(), onCancel);
        co_return handlerFinished.load();
    });
    std::thread canceller([&] { handle.cancel(); });
    while (!handlerStarted.load()) {
        std::this_thread::yield();
    }
    gate.runUntilIdle(); // the operation ends while onCancel still runs
    std::this_thread::sleep_for(20ms);
    handlerMayFinish = true;
    canceller.join();
    EXPECT_TRUE(handle.get());
}
