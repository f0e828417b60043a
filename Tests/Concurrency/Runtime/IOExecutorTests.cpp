#include "Concurrency/IOExecutor.hpp"

#include "Support/Polling.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voxlet::concurrency {
namespace {

using namespace std::chrono_literals;

IOExecutor::Options options(std::size_t maxThreads, std::chrono::milliseconds idle = 10'000ms) {
    IOExecutor::Options o;
    o.maxThreads = maxThreads;
    o.idleTimeout = idle;
    o.label = "io-test";
    return o;
}

TEST(IOExecutorTests, AJobThatBlocksDoesNotHoldUpTheNext) {
    IOExecutor io(options(8));
    std::promise<void> released;
    auto release = released.get_future().share();
    std::promise<void> firstDone;
    io.post([release, &firstDone] {
        // Blocks until the second job runs: with a fixed single worker this
        // would never end.
        if (release.wait_for(5s) == std::future_status::ready) firstDone.set_value();
    });
    io.post([&released] { released.set_value(); });
    EXPECT_EQ(firstDone.get_future().wait_for(5s), std::future_status::ready);
}

TEST(IOExecutorTests, AtTheCapJobsWaitAndRunInPostingOrder) {
    IOExecutor io(options(1));
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) {
        io.post([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    }
    io.shutdown();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(io.threadCount(), 0u);
}

TEST(IOExecutorTests, IdleWorkersEnd) {
    IOExecutor io(options(4, 20ms));
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) io.post([&ran] { ++ran; });
    EXPECT_TRUE(test::pollUntil(5000ms, [&] { return ran == 4 && io.threadCount() == 0; }));
    // A later job starts a worker again.
    std::promise<void> again;
    io.post([&again] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

// Holds its thread at the thread's exit (thread-local objects are destroyed
// after the thread's function has returned) until `release` is ready.
struct HeldAtExit {
    std::shared_future<void> release;
    ~HeldAtExit() {
        if (release.valid()) release.wait_for(10s);
    }
};
thread_local HeldAtExit heldAtExit;

TEST(IOExecutorTests, APostDoesNotWaitForAnEndedWorkerToExit) {
    // An ended worker may still wait for a CPU to finish exiting; joining it
    // is no business of whoever posts next (often the main thread).
    IOExecutor io(options(4, 20ms));
    std::promise<void> released;
    auto release = released.get_future().share();
    io.post([release] { heldAtExit.release = release; });
    ASSERT_TRUE(test::pollUntil(5000ms, [&] { return io.threadCount() == 0; }));
    std::atomic<bool> posted{false};
    std::thread releaser([&] {
        // Lets a post that waits for the held worker end after all.
        if (!test::pollUntil(5000ms, [&] { return posted.load(); })) released.set_value();
    });
    std::promise<void> ran;
    io.post([&ran] { ran.set_value(); });
    posted = true;
    releaser.join();
    const bool postWaited = release.wait_for(0s) == std::future_status::ready;
    EXPECT_FALSE(postWaited);
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    if (!postWaited) released.set_value();
    io.shutdown();
}

TEST(IOExecutorTests, ShutdownFinishesQueuedJobsJoinsAndRefusesLaterOnes) {
    IOExecutor io(options(2));
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
        io.post([&ran] {
            std::this_thread::sleep_for(1ms);
            ++ran;
        });
    }
    io.shutdown();
    EXPECT_EQ(ran, 20);
    EXPECT_EQ(io.threadCount(), 0u);

    auto witness = std::make_shared<int>(0);
    io.post([witness] { *witness = 1; });
    EXPECT_EQ(witness.use_count(), 1) << "a refused job is destroyed at once";
    EXPECT_EQ(*witness, 0);
    io.shutdown(); // a second call is harmless
}

TEST(IOExecutorTests, WorkersCarryTheLabelAndRunAsTheExecutor) {
    IOExecutor io(options(2));
    std::promise<std::pair<std::string, bool>> seen;
    io.post([&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.set_value({name, Executor::current() == &io});
    });
    const auto [name, current] = seen.get_future().get();
    EXPECT_EQ(name, "io-test");
    EXPECT_TRUE(current);
}

} // namespace
} // namespace voxlet::concurrency
