/*
 * Checks that a SerialExecutor runs posted jobs and tasks one at a time and in posting order on
 * top of another executor. The tests over the thread pool keep their state in plain variables that
 * only the executor's jobs touch, so an overlap shows as a lost or misplaced update. The tests
 * over a ManualExecutor hold jobs in the queue until the test drains the target, which makes order
 * and destruction checkable on one thread.
 */
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace voxlet::concurrency;
using namespace std::chrono_literals;

namespace {

// An actor in miniature: its state is touched only on its own executor.
class Counter {
public:
    explicit Counter(Executor& target) : executor_(target) {}

    Task<int> increment() {
        // The switch must come first: value_ has no lock, and from here on the body runs on
        // executor_. No co_await may stand between the read and the write, since another increment
        // could run while this one is suspended.
        co_await switchTo(executor_);
        int before = value_;
        std::this_thread::yield(); // widen the window a second runner would need
        value_ = before + 1;
        co_return value_;
    }

    Task<int> value() {
        co_await switchTo(executor_);
        co_return value_;
    }

    SerialExecutor& executor() { return executor_; }

private:
    SerialExecutor executor_;
    int value_ = 0;
};

} // namespace

TEST(SerialExecutor, RunsJobsFromManyThreadsOneAtATimeEachThreadInOrder) {
    SerialExecutor actor(backgroundExecutor());
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Starts at -1 so that a producer's first job, with i = 0, finds i - 1.
    std::vector<int> lastSeen(threads, -1);
    int outOfOrder = 0; // touched only inside the actor's jobs
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                actor.post([&, t, i] {
                    // fetch_add returns the count before it, so anything but 0 means another job
                    // has not yet reached its fetch_sub.
                    if (inside.fetch_add(1) != 0) {
                        ++overlaps;
                    }
                    if (lastSeen[t] != i - 1) {
                        ++outOfOrder;
                    }
                    lastSeen[t] = i;
                    inside.fetch_sub(1);
                    // Counted last, so once done reads 8000 the checks of every job are over.
                    ++done;
                });
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    ManualExecutor waiter;
    ASSERT_TRUE(waiter.runUntil([&] { return done.load() == threads * perThread; }, 30s));
    EXPECT_EQ(overlaps.load(), 0);
    // outOfOrder is a plain int, so a task on the actor reads it rather than this thread.
    auto check = spawn(actor, [&]() -> Task<int> { co_return outOfOrder; });
    EXPECT_EQ(check.get(), 0);
}

TEST(SerialExecutor, ActorMethodsCalledFromManyTasksNeverInterleave) {
    Counter counter(backgroundExecutor());
    std::vector<TaskHandle<void>> callers;
    for (int i = 0; i < 8; ++i) {
        callers.push_back(spawn(backgroundExecutor(), [&counter]() -> Task<void> {
            for (int j = 0; j < 250; ++j) {
                co_await counter.increment();
            }
        }));
    }
    for (auto& caller : callers) {
        caller.get();
    }
    // 8 callers with 250 increments each make 2000; one lost update would leave less.
    EXPECT_EQ(spawn(backgroundExecutor(), counter.value()).get(), 2000);
}

TEST(SerialExecutor, InManualModeRunsOnlyWhenTheTestDrainsIt) {
    ManualExecutor main;
    SerialExecutor actor(main);
    std::vector<int> order;
    actor.post([&] {
        order.push_back(1);
        EXPECT_TRUE(actor.isCurrent());
        EXPECT_FALSE(main.isCurrent()) << "inside the actor is not on the main executor";
    });
    actor.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    main.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialExecutor, DestructionDestroysQueuedJobsUnrun) {
    ManualExecutor main;
    auto held = std::make_shared<int>(0);
    {
        SerialExecutor actor(main);
        actor.post([held] { ++*held; });
        EXPECT_EQ(held.use_count(), 2);
    }
    EXPECT_EQ(held.use_count(), 1);
    // The target outlives the actor, and draining it now must not run the dropped job.
    main.runUntilIdle();
    EXPECT_EQ(*held, 0);
}

TEST(SerialExecutor, KeepsTheLabelItWasMadeWith) {
    ManualExecutor target;
    SerialExecutor named(target, "com.voxlet.test-queue");
    SerialExecutor unnamed(target);
    EXPECT_EQ(named.label(), "com.voxlet.test-queue");
    EXPECT_EQ(unnamed.label(), "");
    int ran = 0;
    named.post([&] { ++ran; });
    target.runUntilIdle();
    EXPECT_EQ(ran, 1);
}
