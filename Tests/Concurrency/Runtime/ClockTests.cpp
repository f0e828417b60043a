/*
 * Checks three clocks through tasks that sleep on them: one advanced by hand, one whose sleeps
 * finish at once, and one that follows real time. With the manual clock, a task must first be run
 * by its executor to register its sleep; advance() then moves time and the due sleepers have
 * resumed by the time it returns. Wakes are recorded with time and executor, so a single
 * comparison covers order, deadline and where the task resumed.
 */
#include "Concurrency/ContinuousClock.hpp"
#include "Concurrency/ImmediateClock.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Concurrency/SerialExecutor.hpp"
#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/TestClock.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voxlet::concurrency;
using namespace std::chrono_literals;

namespace {

struct Wake {
    std::string name;
    Clock::Duration at;
    Executor* on;
    bool operator==(const Wake&) const = default;
};

// Lets gtest print a wake when a comparison fails. The executor is left out, so two wakes that
// differ only there print alike.
std::ostream& operator<<(std::ostream& out, const Wake& wake) {
    return out << wake.name << "@" << wake.at.count() << "ns";
}

// The time is read after the sleep, so it shows what the clock says during the wake-up. The name
// is taken by value because the coroutine outlives the call; clock and wakes are references and
// must outlive the task.
Task<void> sleeper(TestClock& clock, std::string name, Clock::Duration duration, std::vector<Wake>& wakes) {
    co_await clock.sleep(duration);
    wakes.push_back({name, clock.now().time_since_epoch(), Executor::current()});
}

} // namespace

TEST(TestClock, ResumesDueSleepersInDeadlineOrderTiesInTheOrderTheyBegan) {
    ManualExecutor main;
    TestClock clock;
    std::vector<Wake> wakes;
    std::vector<TaskHandle<void>> handles;
    for (auto [name, duration] : std::vector<std::pair<std::string, Clock::Duration>>{
             {"c", 30ms}, {"a", 10ms}, {"b", 20ms}, {"a2", 10ms}, {"late", 50ms}}) {
        handles.push_back(spawn(main, sleeper(clock, name, duration, wakes)));
    }
    // Starts the tasks so that their sleeps count from time zero; a sleep begun after an advance
    // would have a later deadline.
    main.runUntilIdle();
    EXPECT_EQ(clock.sleeperCount(), 5u);

    clock.advance(9ms);
    EXPECT_TRUE(wakes.empty()) << "nothing is due before its deadline";

    // 9 + 21 = 30, so the deadlines 10, 10, 20 and 30 are due, the last one exactly, and 50 stays
    // asleep. Each wake records its own deadline, not 30.
    clock.advance(21ms); // to 30 ms
    EXPECT_EQ(wakes, (std::vector<Wake>{{"a", 10ms, &main}, {"a2", 10ms, &main}, {"b", 20ms, &main},
                                        {"c", 30ms, &main}}));
    EXPECT_EQ(clock.now().time_since_epoch(), 30ms);
    EXPECT_EQ(clock.sleeperCount(), 1u);

    handles.back().cancel(); // a task left asleep would keep its frame
    main.runUntilIdle();
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(TestClock, ResumesEachSleeperOnItsOwnExecutor) {
    ManualExecutor main;
    // Its jobs run through main, so draining main starts this sleeper too, yet the current
    // executor inside them is the actor.
    SerialExecutor actor(main);
    ManualExecutor other;
    TestClock clock;
    std::vector<Wake> wakes;
    auto onMain = spawn(main, sleeper(clock, "main", 1s, wakes));
    auto onActor = spawn(actor, sleeper(clock, "actor", 2s, wakes));
    auto onOther = spawn(other, sleeper(clock, "other", 3s, wakes));
    main.runUntilIdle();
    other.runUntilIdle();
    clock.advance(3s);
    EXPECT_EQ(wakes, (std::vector<Wake>{{"main", 1s, &main}, {"actor", 2s, &actor}, {"other", 3s, &other}}));
}

TEST(TestClock, OneAdvanceWakesEveryTickOfASleepLoop) {
    ManualExecutor main;
    TestClock clock;
    std::vector<Clock::Duration> ticks;
    auto handle = spawn(main, [&]() -> Task<void> {
        for (int i = 0; i < 5; ++i) {
            co_await clock.sleep(1s);
            ticks.push_back(clock.now().time_since_epoch());
        }
    });
    main.runUntilIdle();
    // Time has to stop at each deadline for this: the sleep begun at 1s ends at 2s, the next at
    // 3s, and the one after is due at 4s, past 3.5s. A direct jump to 3.5s would put the second
    // tick at 4.5s.
    clock.advance(3500ms);
    EXPECT_EQ(ticks, (std::vector<Clock::Duration>{1s, 2s, 3s}));
    clock.advance(10s);
    EXPECT_EQ(ticks.size(), 5u);
    EXPECT_TRUE(handle.isDone());
}

TEST(TestClock, NowIsReadableFromOtherThreadsWhileItAdvances) {
    TestClock clock;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        auto last = clock.now();
        while (!stop.load()) {
            auto now = clock.now();
            EXPECT_GE(now, last);
            last = now;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        clock.advance(1ms);
    }
    stop = true;
    // The reader uses the clock and the flag by reference, so it must end before they go out of
    // scope.
    reader.join();
    EXPECT_EQ(clock.now().time_since_epoch(), 1s);
}

TEST(ImmediateClock, SleepsReturnAtOnceAndTimeMovesByTheirLength) {
    ManualExecutor main;
    ImmediateClock clock;
    auto handle = spawn(main, [&]() -> Task<Clock::Duration> {
        const auto start = clock.now();
        co_await clock.sleep(300s);
        co_await clock.sleep(50ms);
        co_return clock.now() - start;
    });
    EXPECT_EQ(main.runUntilIdle(), 1u) << "no sleep suspended the task";
    EXPECT_EQ(handle.get(), 300s + 50ms);
}

TEST(ContinuousClock, ASleepLastsAtLeastItsDurationAndResumesOnTheSleepersExecutor) {
    ContinuousClock clock;
    ManualExecutor main;
    auto handle = spawn(main, [&]() -> Task<bool> {
        const auto start = clock.now();
        co_await clock.sleep(20ms);
        // Only a lower bound can be checked, since a real wake-up may come late by any amount.
        EXPECT_GE(clock.now() - start, 20ms);
        co_return main.isCurrent();
    });
    ASSERT_TRUE(main.runUntil([&] { return handle.isDone(); }));
    EXPECT_TRUE(handle.get());
}
