#include "ComposableTestSupport.hpp"
#include "TimerFeature.hpp"

#include "Concurrency/IOExecutor.hpp"
#include "Concurrency/SwitchTo.hpp"
#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/IfLet.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using Timer = TimerFeature;
using Action = Timer::Action;

class EffectTest : public ComposableTest {};

TEST_F(EffectTest, TimerTicksOnTheClockAndStopsWhenCancelled) {
    TestStore<Timer::State, Action> store({}, reducer(Timer{}), withTestClock());
    store.send(Timer::ToggleTimer{}, [](Timer::State& s) { s.isTimerOn = true; });
    clock_->advance(1s);
    store.receive(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 1; });
    clock_->advance(1s);
    store.receive(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 2; });
    store.send(Timer::ToggleTimer{}, [](Timer::State& s) { s.isTimerOn = false; });
    clock_->advance(5s);
    store.finish();
    EXPECT_EQ(clock_->sleeperCount(), 0u);
}

TEST_F(EffectTest, CancelInFlightReplacesTheRunningTimer) {
    TestStore<Timer::State, Action> store({}, reducer(Timer{}), withTestClock());
    store.send(Timer::StartTimer{}, [](Timer::State& s) { s.isTimerOn = true; });
    clock_->advance(500ms);
    // The second start cancels the first timer: one tick a second, not two,
    // and the first tick comes a full second after the restart.
    store.send(Timer::StartTimer{});
    clock_->advance(999ms);
    // A send fails while received actions wait: none came.
    store.send(Timer::Note{"checkpoint"}, [](Timer::State& s) { s.notes = {"checkpoint"}; });
    clock_->advance(1ms);
    store.receive(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 1; });
    clock_->advance(1s);
    store.receive(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 2; });
    store.send(Timer::ToggleTimer{}, [](Timer::State& s) { s.isTimerOn = false; });
}

TEST_F(EffectTest, MergedEffectsRunAtOnceAndSendInTheOrderTheyFinish) {
    TestStore<Timer::State, Action> store({}, reducer(Timer{}), withTestClock());
    store.send(Timer::RunMerged{});
    store.receive(Timer::Note{"now"}, [](Timer::State& s) { s.notes = {"now"}; });
    clock_->advance(1s);
    store.receive(Timer::Note{"fast"}, [](Timer::State& s) { s.notes.push_back("fast"); });
    clock_->advance(1s);
    store.receive(Timer::Note{"slow"}, [](Timer::State& s) { s.notes.push_back("slow"); });
}

TEST_F(EffectTest, ConcatenatedEffectsRunOneAfterAnother) {
    TestStore<Timer::State, Action> store({}, reducer(Timer{}), withTestClock());
    store.send(Timer::RunConcatenated{});
    clock_->advance(1s);
    clock_->advance(1s);
    store.receive(Timer::Note{"slow"}, [](Timer::State& s) { s.notes = {"slow"}; });
    // "fast" sleeps only once "slow" has ended.
    clock_->advance(999ms);
    store.send(Timer::Note{"checkpoint"}, [](Timer::State& s) { s.notes.push_back("checkpoint"); });
    clock_->advance(1ms);
    store.receive(Timer::Note{"fast"}, [](Timer::State& s) { s.notes.push_back("fast"); });
    store.receive(Timer::Note{"last"}, [](Timer::State& s) { s.notes.push_back("last"); });
}

// A parent that presents the timer as a child feature and can dismiss it.
struct Host {
    struct State {
        std::optional<Timer::State> timer;
        bool operator==(const State&) const = default;
    };
    struct Present {
        bool operator==(const Present&) const = default;
    };
    struct Dismiss {
        bool operator==(const Dismiss&) const = default;
    };
    struct Child {
        Timer::Action action;
        bool operator==(const Child&) const = default;
    };
    using Action = std::variant<Present, Dismiss, Child>;

    static Reducer<State, Action> make() {
        Reducer<State, Action> own = [](State& state, const Action& action) {
            if (std::holds_alternative<Present>(action)) {
                state.timer = Timer::State{};
            } else if (std::holds_alternative<Dismiss>(action)) {
                state.timer.reset();
            }
            return Effect<Action>::none();
        };
        return ifLet(own, &State::timer, actionCase<Action, Child>(), reducer(Timer{}));
    }
};

inline void describeFields(FieldWriter& out, const Host::State& state) {
    out.field("timer", state.timer);
}
inline void describeFields(FieldWriter& out, const Host::Child& child) {
    out.field("action", child.action);
}

TEST_F(EffectTest, EffectsOfAChildEndWhenTheChildIsDismissed) {
    TestStore<Host::State, Host::Action> store({}, Host::make(), withTestClock());
    store.send(Host::Present{}, [](Host::State& s) { s.timer = Timer::State{}; });
    store.send(Host::Child{Timer::ToggleTimer{}}, [](Host::State& s) { s.timer->isTimerOn = true; });
    clock_->advance(1s);
    store.receive(Host::Child{Timer::Tick{}}, [](Host::State& s) { s.timer->secondsElapsed = 1; });
    store.send(Host::Dismiss{}, [](Host::State& s) { s.timer.reset(); });
    clock_->advance(10s);
    store.finish();
    EXPECT_EQ(clock_->sleeperCount(), 0u);
}

TEST_F(EffectTest, AChildActionWhileTheChildIsAbsentIsReportedAndDropped) {
    TestStore<Host::State, Host::Action> store({}, Host::make(), withTestClock());
    store.send(Host::Child{Timer::ToggleTimer{}});
    auto faults = takeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("ifLet: a "), std::string::npos) << faults[0];
    store.finish();
    EXPECT_EQ(clock_->sleeperCount(), 0u);
}

TEST_F(EffectTest, DestroyingTheStoreCancelsItsEffects) {
    int ticks = 0;
    {
        Store<Timer::State, Action> store({}, reducer(Timer{}), withTestClock());
        auto subscription = store.observe([&](const Timer::State& s) { ticks = s.secondsElapsed; });
        store.send(Timer::ToggleTimer{});
        main_->runUntilIdle();
        clock_->advance(1s);
        EXPECT_EQ(ticks, 1);
    }
    main_->runUntilIdle();
    EXPECT_EQ(clock_->sleeperCount(), 0u);
    clock_->advance(5s);
    EXPECT_EQ(ticks, 1);
}

TEST_F(EffectTest, AStoreTaskFinishesWhenItsEffectsEndAndCancelsThem) {
    Store<Timer::State, Action> store({}, reducer(Timer{}), withTestClock());
    StoreTask merged = store.send(Timer::RunMerged{});
    main_->runUntilIdle();
    EXPECT_FALSE(merged.isDone());
    clock_->advance(2s);
    EXPECT_TRUE(merged.isDone());
    EXPECT_EQ(store.state().notes, (std::vector<std::string>{"now", "fast", "slow"}));

    StoreTask timer = store.send(Timer::ToggleTimer{});
    bool awaited = false;
    auto waiter = concurrency::spawn(concurrency::MainActor::executor(), [&]() -> concurrency::Task<void> {
        co_await timer.finish();
        awaited = true;
    });
    main_->runUntilIdle();
    clock_->advance(3s);
    EXPECT_FALSE(awaited);
    // Cancelling the awaiting task cancels the effects it waits for.
    waiter.cancel();
    main_->runUntilIdle();
    EXPECT_TRUE(timer.isDone());
    EXPECT_TRUE(awaited);
    EXPECT_EQ(store.state().secondsElapsed, 3);
    EXPECT_EQ(clock_->sleeperCount(), 0u);
}

// Effects of every shape for the remaining cases.
struct Probe {
    struct State {
        std::vector<int> seen;
        bool operator==(const State&) const = default;
    };
    struct Go {
        int which = 0;
        bool operator==(const Go&) const = default;
    };
    struct Saw {
        int value = 0;
        bool operator==(const Saw&) const = default;
    };
    using Action = std::variant<Go, Saw>;

    static Reducer<State, Action> make() {
        return [](State& state, const Action& action) -> Effect<Action> {
            if (const auto* saw = std::get_if<Saw>(&action)) {
                state.seen.push_back(saw->value);
                // The action an Effect::send carries is reduced before the
                // next one a body sends.
                if (saw->value == 1) {
                    return Effect<Action>::send(Saw{2});
                }
                return Effect<Action>::none();
            }
            switch (std::get<Go>(action).which) {
            case 0: // a body that sends from the I/O executor
                return Effect<Action>::run([](Send<Action> send) -> concurrency::Task<void> {
                    co_await concurrency::switchTo(concurrency::ioExecutor());
                    send(Saw{1});
                    send(Saw{3});
                });
            case 1: // a body that throws
                return Effect<Action>::run([](Send<Action>) -> concurrency::Task<void> {
                    throw std::runtime_error("disk on fire");
                    co_return;
                });
            default: // sends after cancellation are dropped
                return Effect<Action>::merge(
                    Effect<Action>::run([](Send<Action> send) -> concurrency::Task<void> {
                        send(Saw{10});
                        co_return;
                    }).cancellable("probe"),
                    Effect<Action>::cancel("probe"));
            }
        };
    }
};

inline void describeFields(FieldWriter& out, const Probe::State& state) {
    out.field("seen", state.seen);
}
inline void describeFields(FieldWriter& out, const Probe::Go& go) {
    out.field("which", go.which);
}
inline void describeFields(FieldWriter& out, const Probe::Saw& saw) {
    out.field("value", saw.value);
}

TEST_F(EffectTest, ABodyMaySendFromAnotherThreadAndItsActionsArriveInOrder) {
    TestStore<Probe::State, Probe::Action> store({}, Probe::make());
    store.receiveTimeout = 10s;
    store.send(Probe::Go{0});
    store.receive(Probe::Saw{1}, [](Probe::State& s) { s.seen = {1}; });
    store.receive(Probe::Saw{2}, [](Probe::State& s) { s.seen.push_back(2); });
    store.receive(Probe::Saw{3}, [](Probe::State& s) { s.seen.push_back(3); });
}

TEST_F(EffectTest, AThrowingBodyIsReportedAndEnds) {
    TestStore<Probe::State, Probe::Action> store({}, Probe::make());
    store.send(Probe::Go{1});
    store.finish();
    auto faults = takeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0], "Effect.run threw: disk on fire");
}

TEST_F(EffectTest, ACancelledBodySendsNothing) {
    TestStore<Probe::State, Probe::Action> store({}, Probe::make());
    store.send(Probe::Go{2});
    store.finish();
}

// Long chains of effects that end at once: neither the sequence nor the
// sends it makes may nest a stack frame per effect.
TEST_F(EffectTest, LongChainsOfImmediateEffectsDoNotGrowTheStack) {
    constexpr int length = 200'000;
    struct Count {
        long value = 0;
    };
    using CountAction = std::variant<int>;
    Store<Count, CountAction> store({}, [](Count& count, const CountAction& action) {
        if (std::get<int>(action) >= 0) {
            count.value += 1;
            return Effect<CountAction>::none();
        }
        std::vector<Effect<CountAction>> chain;
        chain.reserve(length);
        for (int i = 0; i < length; ++i) {
            chain.push_back(i % 2 == 0 ? Effect<CountAction>::send(i) : Effect<CountAction>::cancel("nothing"));
        }
        auto sequence = Effect<CountAction>::concatenate(chain);
        auto together = Effect<CountAction>::merge(std::move(chain));
        return Effect<CountAction>::merge(std::move(sequence), std::move(together));
    });
    StoreTask task = store.send(-1);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(store.state().value, length);
}

} // namespace
} // namespace voxlet::app::test
