#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"
#include "Concurrency/ThreadPriority.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <future>
#include <thread>

namespace voxlet::concurrency {
namespace {

template <class Post>
int policyOfAJob(Post post) {
    std::promise<int> seen;
    post([&] { seen.set_value(::sched_getscheduler(0)); });
    return seen.get_future().get();
}

// A pool made for bulk work runs its jobs under the idle policy; the thread
// that made it, and a pool that asked for nothing, stay as they were (the
// policy is a thread's own on Linux).
TEST(ThreadPriorityTests, PoolsForBulkWorkRunTheirJobsUnderTheIdlePolicy) {
    const int usual = ::sched_getscheduler(0);
    ASSERT_NE(usual, SCHED_IDLE);
    ThreadPoolExecutor idle(1, ThreadPriority::idle);
    ThreadPoolExecutor plain(1);
    IOExecutor::Options options;
    options.label = "idle-test";
    options.priority = ThreadPriority::idle;
    IOExecutor idleIO(options);
    EXPECT_EQ(policyOfAJob([&](Job job) { idle.post(std::move(job)); }), SCHED_IDLE);
    EXPECT_EQ(policyOfAJob([&](Job job) { idleIO.post(std::move(job)); }), SCHED_IDLE);
    EXPECT_EQ(policyOfAJob([&](Job job) { plain.post(std::move(job)); }), usual);
    EXPECT_EQ(::sched_getscheduler(0), usual);
}

// Bulk work somebody waits for runs under the batch policy, and a worker
// that asked for it can go back to the usual policy without a privilege:
// unlike the idle policy, it never traps what such a thread starts.
TEST(ThreadPriorityTests, PoolsForAwaitedBulkWorkRunTheirJobsUnderTheBatchPolicy) {
    const int usual = ::sched_getscheduler(0);
    ASSERT_NE(usual, SCHED_BATCH);
    ThreadPoolExecutor batch(1, ThreadPriority::batch);
    IOExecutor::Options options;
    options.label = "batch-test";
    options.priority = ThreadPriority::batch;
    IOExecutor batchIO(options);
    EXPECT_EQ(policyOfAJob([&](Job job) { batch.post(std::move(job)); }), SCHED_BATCH);
    EXPECT_EQ(policyOfAJob([&](Job job) { batchIO.post(std::move(job)); }), SCHED_BATCH);
    EXPECT_EQ(policyOfAJob([&](Job job) {
                  batch.post([job = std::move(job)]() mutable {
                      const sched_param parameters{};
                      ::sched_setscheduler(0, SCHED_OTHER, &parameters);
                      job();
                  });
              }),
              SCHED_OTHER);
    EXPECT_EQ(::sched_getscheduler(0), usual);
}

// A thread made by one under the idle policy starts under it: whatever such
// a thread starts keeps it, which is why only dedicated workers take it.
TEST(ThreadPriorityTests, AThreadMadeUnderTheIdlePolicyStartsUnderIt) {
    std::promise<int> child;
    std::thread thread([&] {
        ASSERT_TRUE(setThisThreadPriority(ThreadPriority::idle));
        std::thread([&] { child.set_value(::sched_getscheduler(0)); }).join();
    });
    thread.join();
    EXPECT_EQ(child.get_future().get(), SCHED_IDLE);
}

} // namespace
} // namespace voxlet::concurrency
