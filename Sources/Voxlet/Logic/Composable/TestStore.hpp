#pragma once

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/SourceLocation.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Composable/StoreTask.hpp"
#include "Voxlet/Logic/Composable/TextDiff.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace voxlet::app {

// A store for tests that checks everything: every action sent must come with
// the state change it makes, every action the effects send back must be
// received (in order, with its change), and no effect may still run at the
// end. Each miss is a failure, reported through the runtime's fault report
// with the difference of the dumps ("- " expected, "+ " actual).
//
// Runs on a manual main actor (MainActor::installManual()), which it drains
// after every step; a test moves time with its TestClock. Dependencies are the
// test values, changed by `prepare`. State and Action need == and describe().
template <class State, class Action>
class TestStore {
public:
    using Expectation = std::function<void(State&)>;

    TestStore(State initial, Reducer<State, Action> reducer, const std::function<void(DependencyValues&)>& prepare = {},
              SourceLocation where = SourceLocation::current());

    // Without an explicit finish(), failures found here name the line that
    // made the store.
    ~TestStore();

    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    const State& state() const { return core_->state(); }
    const DependencyValues& dependencies() const { return core_->dependencies(); }

    // A handle on the store under test (to scope it, or bind to it); what is
    // sent through it counts as received.
    Store<State, Action> store() const { return Store<State, Action>(core_); }

    // How long receive() waits for work that other threads post to the main
    // actor (an effect on the I/O executor); zero: only what is ready now.
    std::chrono::milliseconds receiveTimeout{0};

    // Sends `action`; `expect` changes a copy of the previous state into the
    // state the reduction must leave (absent: no change at all).
    StoreTask send(Action action, Expectation expect = {},
                   SourceLocation where = SourceLocation::current());

    // The next action an effect sent must equal `action`, with the change
    // `expect` makes (absent: none).
    void receive(const Action& action, Expectation expect = {},
                 SourceLocation where = SourceLocation::current());

    // Checks the end of the test: no action left unreceived, no effect still
    // running. The destructor calls it when the test did not.
    void finish(SourceLocation where = SourceLocation::current());

private:
    struct Received {
        Action action;
        State state;
    };
    struct Recorder {
        bool sendingFromTest = false;
        std::optional<State> stateAfterSend;
        std::deque<Received> received;
    };

    void drain();
    void expectState(const State& actual, const Expectation& expect, const SourceLocation& where);
    std::string describeReceived() const;
    static std::string count(std::size_t n, const std::string& noun);
    static void fail(const std::string& message, const SourceLocation& where);

    State expected_;
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<detail::RootStoreCore<State, Action>> core_;
    concurrency::ManualExecutor* driver_ = nullptr;
    SourceLocation madeAt_;
    bool finished_ = false;
};

// The members are defined out of the class, so a test unit may take them
// from one explicit instantiation (`extern template class TestStore<...>;`)
// instead of compiling them again.

template <class State, class Action>
TestStore<State, Action>::TestStore(State initial, Reducer<State, Action> reducer,
                                    const std::function<void(DependencyValues&)>& prepare, SourceLocation where)
    : expected_(initial), recorder_(std::make_shared<Recorder>()), madeAt_(where) {
    DependencyValues dependencies(DependencyContext::test);
    if (prepare) {
        prepare(dependencies);
    }
    auto recorder = recorder_;
    Reducer<State, Action> recording = [recorder, reducer = std::move(reducer)](State& state, const Action& action) {
        const bool fromTest = std::exchange(recorder->sendingFromTest, false);
        Effect<Action> effect = reducer(state, action);
        if (fromTest) {
            recorder->stateAfterSend = state;
        } else {
            recorder->received.push_back(Received{action, state});
        }
        return effect;
    };
    core_ = std::make_shared<detail::RootStoreCore<State, Action>>(
        std::move(initial), std::move(recording), std::move(dependencies), concurrency::MainActor::executor());
    core_->tracksOrigins = true;
    core_->describeOrigin = [](const Action& action) { return describe(action); };
    driver_ = concurrency::MainActor::executor().manualDriver();
    if (driver_ == nullptr) {
        fail("TestStore needs a manual main actor (MainActor::installManual())", where);
    }
}

template <class State, class Action>
TestStore<State, Action>::~TestStore() {
    if (!finished_) {
        finish(madeAt_);
    }
    core_->shutdown();
    drain();
}

template <class State, class Action>
StoreTask TestStore<State, Action>::send(Action action, Expectation expect, SourceLocation where) {
    if (!recorder_->received.empty()) {
        fail("Must handle " + count(recorder_->received.size(), "received action") + " before sending an action:\n" +
                 describeReceived(),
             where);
    }
    recorder_->sendingFromTest = true;
    recorder_->stateAfterSend.reset();
    StoreTask task = core_->send(std::move(action));
    recorder_->sendingFromTest = false;
    if (recorder_->stateAfterSend) {
        expectState(*recorder_->stateAfterSend, expect, where);
    }
    drain();
    return task;
}

template <class State, class Action>
void TestStore<State, Action>::receive(const Action& action, Expectation expect, SourceLocation where) {
    drain();
    if (recorder_->received.empty() && receiveTimeout.count() > 0 && driver_ != nullptr) {
        auto recorder = recorder_;
        driver_->runUntil([recorder] { return !recorder->received.empty(); }, receiveTimeout);
    }
    if (recorder_->received.empty()) {
        fail("Expected to receive an action, but received none:\n" + describe(action), where);
        return;
    }
    Received next = std::move(recorder_->received.front());
    recorder_->received.pop_front();
    if (!(next.action == action)) {
        fail("Received unexpected action: (expected: -, actual: +)\n" +
                 textDiff(describe(action), describe(next.action)),
             where);
    }
    expectState(next.state, expect, where);
}

template <class State, class Action>
void TestStore<State, Action>::finish(SourceLocation where) {
    finished_ = true;
    drain();
    if (!recorder_->received.empty()) {
        fail("The store received " + count(recorder_->received.size(), "unexpected action") +
                 " that the test did not receive:\n" + describeReceived(),
             where);
        recorder_->received.clear();
    }
    if (core_->runningCount() > 0 && receiveTimeout.count() > 0 && driver_ != nullptr) {
        auto core = core_;
        driver_->runUntil([core] { return core->runningCount() == 0; }, receiveTimeout);
    }
    if (core_->runningCount() > 0) {
        std::string origins;
        for (const auto& origin : core_->runningOrigins()) {
            origins += "\n" + origin;
        }
        fail(count(core_->runningCount(), "effect") +
                 " still running at the end of the test; each must end (or be cancelled) first. Started by:" +
                 origins,
             where);
        core_->shutdown();
        drain();
    }
}

template <class State, class Action>
void TestStore<State, Action>::drain() {
    if (driver_ != nullptr) {
        driver_->runUntilIdle();
    }
}

template <class State, class Action>
void TestStore<State, Action>::expectState(const State& actual, const Expectation& expect,
                                           const SourceLocation& where) {
    State expected = expected_;
    if (expect) {
        expect(expected);
    }
    if (!(expected == actual)) {
        const std::string diff = textDiff(describe(expected), describe(actual));
        if (expect) {
            fail("A state change does not match expectation: (expected: -, actual: +)\n" + diff, where);
        } else {
            fail("State was not expected to change, but a change occurred: (expected: -, actual: +)\n" + diff, where);
        }
    }
    expected_ = actual;
}

template <class State, class Action>
std::string TestStore<State, Action>::describeReceived() const {
    std::string text;
    for (const auto& received : recorder_->received) {
        text += describe(received.action) + "\n";
    }
    return text;
}

template <class State, class Action>
std::string TestStore<State, Action>::count(std::size_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

template <class State, class Action>
void TestStore<State, Action>::fail(const std::string& message, const SourceLocation& where) {
    reportIssue("TestStore failure at " + std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": " +
                message);
}

} // namespace voxlet::app
