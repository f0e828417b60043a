/*
 * Checks what a TestStore reports when a test's expectations and the TimerFeature's behaviour
 * disagree, and that it stays silent when they agree. The failures are provoked on purpose, so
 * they are collected as faults and compared as text instead of failing the run. Most tests end the
 * store in an inner block before they call takeFaults, so that anything reported at its end is
 * included. The effects sleep on clock_, which the scenarios advance by hand.
 */
#include "ComposableTestSupport.hpp"
#include "TimerFeature.hpp"

#include "Voxlet/Logic/Composable/TestStore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;
using Timer = TimerFeature;
using Action = Timer::Action;
using Store = TestStore<Timer::State, Action>;

struct FailureCase {
    const char* name;
    // Runs against a new store for each case and may leave it with actions or effects pending,
    // which is what several cases are about.
    std::function<void(Store&, concurrency::TestClock&)> scenario;
    // Every one must appear in the first failure reported.
    std::vector<std::string> fragments;
};

class TestStoreFailureTest : public ComposableTest {};

TEST_F(TestStoreFailureTest, EachMissFailsAndShowsTheDifference) {
    const std::vector<FailureCase> cases = {
        {"an unexpected state change",
         [](Store& store, concurrency::TestClock&) {
             // Tick raises secondsElapsed from 0 to 1, but no change is given, so the whole change
             // is unexpected.
             store.send(Timer::Tick{});
         },
         {"State was not expected to change, but a change occurred: (expected: -, actual: +)",
          "-   secondsElapsed: 0,", "+   secondsElapsed: 1,", "\n    isTimerOn: false,"}},
        {"a change other than the expected one",
         [](Store& store, concurrency::TestClock&) {
             store.send(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 2; });
         },
         {"A state change does not match expectation: (expected: -, actual: +)", "-   secondsElapsed: 2,",
          "+   secondsElapsed: 1,"}},
        {"an action the test did not receive",
         [](Store& store, concurrency::TestClock& clock) {
             // Merged, the notes arrive as "now" at once, "fast" after one second and "slow" after
             // two. Only the first is received, so finish finds the other two, listed in order of
             // arrival.
             store.send(Timer::RunMerged{});
             store.receive(Timer::Note{"now"}, [](Timer::State& s) { s.notes = {"now"}; });
             clock.advance(2s);
             store.finish();
         },
         {"The store received 2 unexpected actions that the test did not receive:",
          "test::TimerFeature::Note(\n  text: \"fast\"\n)\ntest::TimerFeature::Note(\n  text: \"slow\"\n)"}},
        {"a receive with nothing received",
         [](Store& store, concurrency::TestClock&) {
             store.receive(Timer::Tick{});
         },
         {"Expected to receive an action, but received none:\ntest::TimerFeature::Tick()"}},
        {"another action received than expected",
         [](Store& store, concurrency::TestClock& clock) {
             store.send(Timer::RunMerged{});
             // The text is wrong but the state change is right, so the report concerns the action
             // alone. The other two notes are then received properly to leave nothing else open.
             store.receive(Timer::Note{"later"}, [](Timer::State& s) { s.notes = {"now"}; });
             clock.advance(2s);
             store.receive(Timer::Note{"fast"}, [](Timer::State& s) { s.notes.push_back("fast"); });
             store.receive(Timer::Note{"slow"}, [](Timer::State& s) { s.notes.push_back("slow"); });
         },
         {"Received unexpected action: (expected: -, actual: +)", "-   text: \"later\"", "+   text: \"now\""}},
        {"an effect still running at the end",
         [](Store& store, concurrency::TestClock& clock) {
             // The timer loops without end, so receiving its tick is not enough: only a second
             // ToggleTimer would stop the effect before finish.
             store.send(Timer::ToggleTimer{}, [](Timer::State& s) { s.isTimerOn = true; });
             clock.advance(1s);
             store.receive(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 1; });
             store.finish();
         },
         {"1 effect still running at the end of the test; each must end (or be cancelled) first. Started by:\n"
          "test::TimerFeature::ToggleTimer()"}},
        {"a send while received actions wait",
         [](Store& store, concurrency::TestClock& clock) {
             store.send(Timer::RunMerged{});
             // The "now" note is already in the store's state although the test has not received
             // it. The expectation includes it beside the tick's own change, which leaves the
             // waiting action as the first thing reported.
             store.send(Timer::Tick{}, [](Timer::State& s) {
                 s.secondsElapsed = 1;
                 s.notes = {"now"};
             });
             clock.advance(2s);
         },
         {"Must handle 1 received action before sending an action:\ntest::TimerFeature::Note(\n  text: \"now\"\n)"}},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.name);
        {
            // The store's lifetime ends with this block, before the faults are taken. The clock is
            // shared by all the cases, so effects left over from one could otherwise disturb the
            // next.
            Store store({}, reducer(Timer{}), withTestClock());
            failure.scenario(store, *clock_);
        }
        auto faults = takeFaults();
        ASSERT_FALSE(faults.empty());
        for (const auto& fault : faults) {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix. The file name checked next shows that a failure points at the test's own
            // call.
            EXPECT_EQ(fault.rfind("TestStore failure at ", 0), 0u) << fault;
            EXPECT_NE(fault.find("TestStoreTests.cpp:"), std::string::npos) << fault;
        }
        for (const auto& fragment : failure.fragments) {
            // Only the first fault is searched, since a scenario that stops midway may cause
            // further ones.
            EXPECT_NE(faults.front().find(fragment), std::string::npos) << faults.front();
        }
        // Even the endless timer must have left the clock once its store is gone.
        EXPECT_EQ(clock_->sleeperCount(), 0u);
    }
}

TEST_F(TestStoreFailureTest, AReceivedActionWithAnotherChangeThanExpectedFails) {
    {
        Store store({}, reducer(Timer{}), withTestClock());
        store.send(Timer::RunMerged{});
        // The right action arrives, but the expected note is "then" while the store holds "now".
        // The two later receives build on the real notes and pass, which is why exactly one fault
        // is left.
        store.receive(Timer::Note{"now"}, [](Timer::State& s) { s.notes = {"then"}; });
        clock_->advance(2s);
        store.receive(Timer::Note{"fast"}, [](Timer::State& s) { s.notes.push_back("fast"); });
        store.receive(Timer::Note{"slow"}, [](Timer::State& s) { s.notes.push_back("slow"); });
    }
    auto faults = takeFaults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("A state change does not match expectation"), std::string::npos) << faults[0];
    EXPECT_NE(faults[0].find("-     \"then\""), std::string::npos) << faults[0];
    EXPECT_NE(faults[0].find("+     \"now\""), std::string::npos) << faults[0];
}

TEST_F(TestStoreFailureTest, AFailureIsReportedOnceAndTheTestGoesOnFromTheActualState) {
    {
        Store store({}, reducer(Timer{}), withTestClock());
        // The store goes from 0 to 1 while 5 is expected, which is the one failure. The next
        // expectation starts from 1, not 5, so setting 2 is correct.
        store.send(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 5; });
        // Expected again from what the store holds: one failure, not a cascade.
        store.send(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 2; });
    }
    EXPECT_EQ(takeFaults().size(), 1u);
}

TEST_F(TestStoreFailureTest, AFullyCheckedRunReportsNothing) {
    Store store({}, reducer(Timer{}), withTestClock());
    store.send(Timer::ToggleTimer{}, [](Timer::State& s) { s.isTimerOn = true; });
    clock_->advance(1s);
    store.receive(Timer::Tick{}, [](Timer::State& s) { s.secondsElapsed = 1; });
    // Switching the timer off cancels its effect, so finish has nothing running to report.
    store.send(Timer::ToggleTimer{}, [](Timer::State& s) { s.isTimerOn = false; });
    store.finish();
    EXPECT_TRUE(takeFaults().empty());
}

} // namespace
} // namespace voxlet::app::test
