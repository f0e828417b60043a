/*
 * Verifies that work aimed at the main actor runs there, whether it arrives by an explicit switch,
 * by returning from an actor's method or by a plain post. The fixture installs a ManualExecutor as
 * the main actor, which makes the test's thread the main one; tasks sent there progress only while
 * the test drains it. Executor identity and thread id are checked separately, because two
 * executors can share a thread.
 */
#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include "RunningThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace voxlet::concurrency;
using namespace std::chrono_literals;

namespace {

// Gives each test a fresh main actor and uninstalls it afterwards. The member shares ownership, so
// the executor stays usable for comparison even when a test replaces it.
class MainActorTest : public ::testing::Test {
protected:
    void SetUp() override { main = MainActor::installManual(); }
    void TearDown() override { MainActor::install(nullptr); }

    std::shared_ptr<ManualExecutor> main;
    const std::thread::id mainThread = std::this_thread::get_id();
};

class Store {
public:
    explicit Store(Executor& target) : executor_(target) {}

    // The switch comes first, so saved_ is touched only on the serial executor, whatever the
    // caller's executor. The thread returned is the one the method ended on, before the await
    // takes the caller back.
    Task<std::thread::id> save(int value) {
        co_await switchTo(executor_);
        saved_ += value;
        co_return voxlet::test::runningThread();
    }

private:
    SerialExecutor executor_;
    int saved_ = 0;
};

} // namespace

TEST_F(MainActorTest, AHopFromAWorkerThreadRunsOnTheMainActor) {
    struct Seen {
        // The flags start at the opposite of the expected answers, so a check that never ran would
        // fail the test.
        bool isolatedBefore = true;
        std::thread::id workerThread;
        bool isolatedAfter = false;
        std::thread::id afterThread;
    };
    auto handle = spawn(backgroundExecutor(), []() -> Task<Seen> {
        Seen seen;
        seen.isolatedBefore = MainActor::isIsolated();
        seen.workerThread = voxlet::test::runningThread();
        co_await switchTo(MainActor::executor());
        seen.isolatedAfter = MainActor::isIsolated();
        seen.afterThread = voxlet::test::runningThread();
        co_return seen;
    });
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }));
    Seen seen = handle.get();
    EXPECT_FALSE(seen.isolatedBefore);
    EXPECT_NE(seen.workerThread, mainThread);
    EXPECT_TRUE(seen.isolatedAfter);
    EXPECT_EQ(seen.afterThread, mainThread);
}

TEST_F(MainActorTest, AfterAwaitingAnActorMethodAMainActorTaskIsBackOnTheMainActor) {
    Store store(backgroundExecutor());
    auto handle = spawn(MainActor::executor(), [&]() -> Task<int> {
        int checked = 0;
        for (int i = 0; i < 200; ++i) {
            // The method finishes on a pool thread, and the await itself has to bring the task
            // back; no switchTo follows. The checks below run in each of the 200 rounds, so a
            // single missed return fails the test.
            std::thread::id actorThread = co_await store.save(i);
            EXPECT_NE(actorThread, mainThread);
            EXPECT_TRUE(MainActor::isIsolated());
            EXPECT_EQ(voxlet::test::runningThread(), mainThread);
            ++checked;
        }
        co_return checked;
    });
    ASSERT_TRUE(main->runUntil([&] { return handle.isDone(); }, 30s));
    EXPECT_EQ(handle.get(), 200);
}

TEST_F(MainActorTest, AnActorInManualModeHandsBackToTheMainActorToo) {
    // Actor and main actor now share one thread, so thread ids could not reveal a missed hop back.
    // The executor pointers can: inside save the current one is the store's serial executor.
    Store store(*main);
    std::vector<Executor*> trail;
    auto handle = spawn(MainActor::executor(), [&]() -> Task<void> {
        trail.push_back(Executor::current());
        co_await store.save(1);
        trail.push_back(Executor::current());
    });
    main->runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    ASSERT_EQ(trail.size(), 2u);
    EXPECT_EQ(trail[0], main.get());
    EXPECT_EQ(trail[1], main.get());
}

TEST_F(MainActorTest, InstallReplacesTheExecutorAndHandsBackThePreviousOne) {
    auto replacement = std::make_shared<ManualExecutor>();
    auto previous = MainActor::install(replacement);
    EXPECT_EQ(previous, main);
    EXPECT_EQ(&MainActor::executor(), replacement.get());
}

// Another thread posting while the main thread installs executor after
// executor (as test after test does) must never post into a freed one.
TEST_F(MainActorTest, APostFromAnotherThreadWhileExecutorsAreReplacedReachesALiveExecutor) {
    constexpr int postsPerThread = 20000;
    std::atomic<int> running{3};
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&] {
            for (int n = 0; n < postsPerThread; ++n) MainActor::post([] {});
            // Counted down after the thread's final post, so replacement goes on for as long as
            // posts may still arrive.
            running.fetch_sub(1);
        });
    }
    // Each replaced executor is dropped with what was posted to it.
    while (running.load() > 0) MainActor::installManual();
    for (auto& poster : posters) poster.join();
    // Installed after the joins, so its queue holds nothing from the posters and the drain below
    // runs just the one job.
    auto last = MainActor::installManual();
    bool ran = false;
    MainActor::post([&] { ran = true; });
    last->runUntilIdle();
    EXPECT_TRUE(ran);
}

#ifndef NDEBUG
TEST_F(MainActorTest, AssertIsolatedStopsADebugBuildOffTheMainActor) {
    // This style runs the statement in a freshly started copy of the test program, which avoids
    // forking while other threads may hold locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The abort happens in the child process, and its error output is matched against the pattern;
    // the test itself then goes on to the call below.
    EXPECT_DEATH(
        {
            std::thread worker([] { MainActor::assertIsolated("Store.save"); });
            worker.join();
        },
        "MainActor: Store.save ran off the main actor");
    MainActor::assertIsolated("the test body"); // on the main actor: returns
}
#endif
