/*
 * Pins down how the manual executor and the thread pool order, delay and discard jobs. The manual
 * one runs jobs on the test's own thread when drained or advanced, so exact sequences can be
 * compared. The pool tests use a single worker and an inner scope, so that the pool's destructor
 * has finished before the results are read.
 */
#include "FaultLog.hpp"

#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace voxlet::concurrency;
using namespace std::chrono_literals;

TEST(ManualExecutor, RunsNothingUntilDrainedThenEverythingInPostingOrder) {
    ManualExecutor executor;
    std::vector<int> order;
    executor.post([&] {
        order.push_back(1);
        // Posted while job 2 is already queued, so it runs third; the same drain picks it up and
        // counts it.
        executor.post([&] { order.push_back(3); });
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(executor.runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualExecutor, DelayedJobsWaitForItsOwnTimeAndRunInDeadlineOrder) {
    ManualExecutor executor;
    std::vector<std::string> order;
    executor.postAfter(30ms, [&] { order.push_back("30"); });
    executor.postAfter(10ms, [&] {
        order.push_back("10");
        // Due at 10 + 5 = 15, counted from the deadline of the job that posts it. Counted from the
        // end of the advance it would be due at 25 and miss the step to 20.
        executor.postAfter(5ms, [&] { order.push_back("15"); });
    });
    executor.postAfter(10ms, [&] { order.push_back("10b"); });
    executor.runUntilIdle();
    EXPECT_TRUE(order.empty());
    executor.advance(20ms);
    EXPECT_EQ(order, (std::vector<std::string>{"10", "10b", "15"}));
    executor.advance(10ms);
    EXPECT_EQ(order.back(), "30");
}

TEST(ManualExecutor, IsCurrentOnItsHomeThreadAndInsideItsJobsOnly) {
    ManualExecutor executor;
    EXPECT_TRUE(executor.isCurrent());
    bool elsewhere = true;
    std::thread([&] { elsewhere = executor.isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);

    ManualExecutor other;
    bool insideOther = true;
    // The thread is the home thread of both executors, so a check of the thread alone would
    // wrongly answer true here.
    other.post([&] { insideOther = executor.isCurrent(); });
    other.runUntilIdle();
    EXPECT_FALSE(insideOther) << "a job of another executor is not on this one";
}

TEST(ManualExecutor, RunUntilWaitsForJobsPostedFromOtherThreads) {
    ManualExecutor executor;
    // Needs no atomic: the job that writes it and the condition that reads it both run on the
    // test's thread.
    bool done = false;
    std::thread worker([&] {
        std::this_thread::sleep_for(5ms);
        executor.post([&] { done = true; });
    });
    EXPECT_TRUE(executor.runUntil([&] { return done; }));
    worker.join();
}

TEST(ThreadPoolExecutor, AThrowingJobIsReportedAndTheWorkersGoOn) {
    FaultLog faults;
    std::atomic<int> ran{0};
    {
        ThreadPoolExecutor pool(1);
        pool.post([] { throw std::runtime_error("bad job"); });
        pool.post([&] { ++ran; });
        ManualExecutor waiter;
        // No job is ever posted to the waiter; it serves as a wait with a limit of 5 seconds. Its
        // result is not used, as a timeout shows in the count below.
        waiter.runUntil([&] { return ran.load() == 1; }, 5s);
    }
    EXPECT_EQ(ran.load(), 1);
    ASSERT_EQ(faults.messages().size(), 1u);
    EXPECT_NE(faults.messages()[0].find("bad job"), std::string::npos);
}

TEST(ThreadPoolExecutor, DestructionDestroysQueuedJobsUnrunAndWaitsForTheRunningOne) {
    // The running job waits until the queued ones are destroyed, so the
    // order is the same on every run.
    struct SignalOnDestruction {
        std::atomic<int>* destroyed;
        explicit SignalOnDestruction(std::atomic<int>* d) : destroyed(d) {}
        // Clears the source, so that a job moved into and through the queue counts once, when its
        // final holder is destroyed.
        SignalOnDestruction(SignalOnDestruction&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
        ~SignalOnDestruction() {
            if (destroyed != nullptr) {
                ++*destroyed;
            }
        }
    };
    std::atomic<int> destroyed{0};
    std::atomic<bool> started{false};
    std::atomic<bool> runningJobFinished{false};
    std::atomic<int> queuedRan{0};
    {
        ThreadPoolExecutor pool(1);
        pool.post([&] {
            started = true;
            while (destroyed.load() < 10) {
                std::this_thread::yield();
            }
            runningJobFinished = true;
        });
        // Without this wait the pool could be destroyed before the first job starts, and that job
        // would be discarded with the others.
        while (!started.load()) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 10; ++i) {
            // The counter rises when the job's captures are destroyed, whether it ran or not. The
            // sole worker is busy, so only the pool's destructor can bring it to 10 and release
            // the running job.
            pool.post([&queuedRan, signal = SignalOnDestruction(&destroyed)] { ++queuedRan; });
        }
    }
    EXPECT_TRUE(runningJobFinished.load());
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(destroyed.load(), 10);
}
