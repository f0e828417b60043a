/*
 * Exercises how a parent feature is put together from child reducers, and how actions and effects
 * cross between parent and child. Panel joins two Counters, a bindingReducer and a reducer of its
 * own, while Board wires the same two children through ChildAction. An action wrapped as Left or
 * Right is unwrapped for its child by scope, and what the child's effect sends comes back to the
 * parent in the same wrapper. Tests on a Store read its state directly; tests on a TestStore spell
 * out the state changes and the received actions instead. Delayed effects wait until a test
 * advances clock_.
 */
#include "ComposableTestSupport.hpp"

#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/ChildActionDefinition.hpp"
#include "Voxlet/Logic/Composable/Scope.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Composable/TestStore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

namespace voxlet::app::test {
namespace {

using namespace std::chrono_literals;

// A child feature: a counter whose "echo" comes back from an effect.
struct Counter {
    struct State {
        int count = 0;
        bool operator==(const State&) const = default;
    };
    struct Increment {
        bool operator==(const Increment&) const = default;
    };
    struct EchoLater {
        bool operator==(const EchoLater&) const = default;
    };
    struct Echoed {
        int count = 0;
        bool operator==(const Echoed&) const = default;
    };
    using Action = std::variant<Increment, EchoLater, Echoed>;

    // Increment changes the state at once, EchoLater changes nothing and only starts an effect,
    // and Echoed leaves the child's state alone. A parent can therefore react to Echoed without
    // the child's count moving.
    Effect<Action> reduce(State& state, const Action& action) const {
        if (std::holds_alternative<Increment>(action)) {
            state.count += 1;
        } else if (std::holds_alternative<EchoLater>(action)) {
            auto clock = dependency<ContinuousClockKey>();
            // Copied before the effect starts, so the echo carries the count as it was at
            // EchoLater. The coroutine runs on after reduce has returned and must not hold on to
            // the state reference.
            int count = state.count;
            return Effect<Action>::run([clock, count](Send<Action> send) -> concurrency::Task<void> {
                co_await clock->sleep(std::chrono::seconds(1));
                send(Echoed{count});
            });
        }
        return Effect<Action>::none();
    }
};

inline void describeFields(FieldWriter& out, const Counter::State& state) {
    out.field("count", state.count);
}
// Supplies the lines that describe prints between the type's parentheses: Echoed{2} gives "count:
// 2".
inline void describeFields(FieldWriter& out, const Counter::Echoed& echoed) {
    out.field("count", echoed.count);
}

// Two counters and a form field bound to a control.
struct Panel {
    struct State {
        Counter::State left;
        Counter::State right;
        std::string name;
        bool isNameValid = false;
        int echoes = 0;
        bool operator==(const State&) const = default;
    };
    struct Left {
        Counter::Action action;
        bool operator==(const Left&) const = default;
    };
    struct Right {
        Counter::Action action;
        bool operator==(const Right&) const = default;
    };
    using Action = std::variant<Left, Right, BindingAction<State>>;

    // Builds the whole feature from four reducers that all work on the same Panel state. A
    // Right{Increment} passes through all of them, but only the scope for the right counter
    // changes anything.
    static Reducer<State, Action> make() {
        Reducer<State, Action> own = [](State& state, const Action& action) {
            // The parent sees its children's actions after they did.
            if (const auto* left = std::get_if<Left>(&action);
                left != nullptr && std::holds_alternative<Counter::Echoed>(left->action)) {
                state.echoes += 1;
            }
            // The validity is worked out again only when the action sets name; a binding to
            // another field leaves isNameValid as it was.
            if (const auto* binding = std::get_if<BindingAction<State>>(&action);
                binding != nullptr && binding->sets(&State::name)) {
                state.isNameValid = !state.name.empty();
            }
            return Effect<Action>::none();
        };
        // The order matters. bindingReducer has to write name before own tests whether it is
        // empty, otherwise isNameValid would reflect the previous text. The two scopes stand
        // before own for the same reason.
        return combine<State, Action>({
            bindingReducer<State, Action>(),
            scope(&State::left, actionCase<Action, Left>(), reducer(Counter{})),
            scope(&State::right, actionCase<Action, Right>(), reducer(Counter{})),
            own,
        });
    }
};

inline void describeFields(FieldWriter& out, const Panel::State& state) {
    out.field("left", state.left)
        .field("right", state.right)
        .field("name", state.name)
        .field("isNameValid", state.isNameValid)
        .field("echoes", state.echoes);
}
inline void describeFields(FieldWriter& out, const Panel::Left& left) {
    out.field("action", left.action);
}
inline void describeFields(FieldWriter& out, const Panel::Right& right) {
    out.field("action", right.action);
}

// The same two children, each case a ChildAction and each scope one line.
struct Board {
    struct State {
        Counter::State left;
        Counter::State right;
        bool operator==(const State&) const = default;
        // Names the fields inside the state itself, where Panel::State relies on a separate
        // describeFields overload. A new field has to be added here as well to be named.
        static constexpr auto fields() {
            return std::make_tuple(field<&State::left>("left"), field<&State::right>("right"));
        }
    };
    struct Left : ChildAction<Counter> {};
    struct Right : ChildAction<Counter> {};
    using Action = std::variant<Left, Right>;

    static Reducer<State, Action> make() {
        // Neither the action case nor the Counter reducer is passed here, as Panel has to do. Both
        // follow from the template arguments, because Left and Right derive from
        // ChildAction<Counter>.
        return combine<State, Action>({scope<Action, Left>(&State::left), scope<Action, Right>(&State::right)});
    }
};

class ScopeTest : public ComposableTest {};

TEST_F(ScopeTest, AChildReducerChangesOnlyItsPartAndItsEffectsComeBackWrapped) {
    TestStore<Panel::State, Panel::Action> store({}, Panel::make(), withTestClock());
    store.send(Panel::Right{Counter::Increment{}}, [](Panel::State& s) { s.right.count = 1; });
    store.send(Panel::Left{Counter::Increment{}}, [](Panel::State& s) { s.left.count = 1; });
    // No change is given because EchoLater leaves the state untouched; the test store would report
    // one that was not expected.
    store.send(Panel::Left{Counter::EchoLater{}});
    clock_->advance(1s);
    // The left count was 1 when EchoLater ran, so the echo holds 1. The only change comes from the
    // parent's own reducer, which counts the echo after the child has handled it.
    store.receive(Panel::Left{Counter::Echoed{1}}, [](Panel::State& s) { s.echoes = 1; });
}

TEST_F(ScopeTest, AScopedStoreReadsTheChildAndSendsThroughTheParent) {
    Store<Panel::State, Panel::Action> store({}, Panel::make(), withTestClock());
    auto left = store.scope(&Panel::State::left, actionCase<Panel::Action, Panel::Left>());
    int notified = 0;
    // The observer gets the child's state, not the whole panel. The subscription is kept in a
    // variable so that it lasts through the sends below.
    auto subscription = left.observe([&](const Counter::State& s) { notified = s.count; });
    left.send(Counter::Increment{});
    left.send(Counter::Increment{});
    EXPECT_EQ(left.state().count, 2);
    // The scoped store keeps no separate count: what was sent through it shows up in the parent's
    // state, and the right counter stays at 0.
    EXPECT_EQ(store.state().left.count, 2);
    EXPECT_EQ(store.state().right.count, 0);
    EXPECT_EQ(notified, 2);

    // A child's effect reaches the parent's reducer wrapped.
    left.send(Counter::EchoLater{});
    // Lets the effect start and reach its sleep before the clock moves. A sleep begun after the
    // advance would be waiting for a further second, and the echo would not arrive.
    main_->runUntilIdle();
    clock_->advance(1s);
    EXPECT_EQ(store.state().echoes, 1);
}

TEST_F(ScopeTest, ABindingReadsItsFieldAndSetsItThroughTheReducer) {
    Store<Panel::State, Panel::Action> store({}, Panel::make());
    auto name = store.binding("name", &Panel::State::name);
    EXPECT_EQ(name.get(), "");
    name.set("Ada");
    EXPECT_EQ(name.get(), "Ada");
    // The feature's own reducer ran after the field was set.
    EXPECT_TRUE(store.state().isNameValid);
    // Clearing the field must turn the flag off again, which shows that it is recomputed on each
    // set and not merely switched on once.
    name.set("");
    EXPECT_FALSE(store.state().isNameValid);
}

TEST_F(ScopeTest, ABindingActionIsCheckedByTheTestStoreLikeAnyOther) {
    TestStore<Panel::State, Panel::Action> store({}, Panel::make());
    // Both changes belong to one action: bindingReducer writes the name, then the panel's own
    // reducer derives the flag. Leaving either out of the expectation would be reported as a
    // difference.
    store.send(BindingAction<Panel::State>::set("name", &Panel::State::name, std::string("Ada")),
               [](Panel::State& s) {
                   s.name = "Ada";
                   s.isNameValid = true;
               });
}

// The plain form a feature test takes: reports fail it.
TEST(ScopeWithoutFixture, ABindingSetThroughAScopedTestStoreIsReceived) {
    // Declared first and so destroyed last, which keeps it in place while the store below is torn
    // down and may still report.
    voxlet::testing::FailOnFaults failOnFaults;
    auto main = concurrency::MainActor::installManual();
    TestStore<Panel::State, Panel::Action> store({}, Panel::make());
    // The binding is taken from the inner store, so its action does not pass through the test
    // store's send. It therefore counts as received and has to be matched with receive.
    auto name = store.store().binding("name", &Panel::State::name);
    name.set("Ada");
    store.receive(BindingAction<Panel::State>::set("name", &Panel::State::name, std::string("Ada")),
                  [](Panel::State& s) {
                      s.name = "Ada";
                      s.isNameValid = true;
                  });
}

TEST_F(ScopeTest, BindingActionsAreEqualWhenTheySetOneFieldToOneValue) {
    using B = BindingAction<Panel::State>;
    const B ada = B::set("name", &Panel::State::name, std::string("Ada"));
    EXPECT_EQ(ada, B::set("name", &Panel::State::name, std::string("Ada")));
    EXPECT_FALSE(ada == B::set("name", &Panel::State::name, std::string("Bob")));
    EXPECT_FALSE(B::set("echoes", &Panel::State::echoes, 1) == B::set("echoes", &Panel::State::echoes, 2));
    // Same type and value, another field.
    struct Two {
        int a = 0;
        int b = 0;
    };
    // Both actions set an int to 1 on the same type, so only the field tells them apart. Comparing
    // just the value and its type would wrongly make them equal.
    EXPECT_FALSE(BindingAction<Two>::set("a", &Two::a, 1) == BindingAction<Two>::set("b", &Two::b, 1));
    EXPECT_EQ(describe(ada), "BindingAction.set(name, \"Ada\")");
}

TEST_F(ScopeTest, AChildActionCaseScopesItsChildAndPrintsUnderItsOwnName) {
    TestStore<Board::State, Board::Action> store({}, Board::make(), withTestClock());
    store.send(Board::Right{Counter::Increment{}}, [](Board::State& s) { s.right.count = 1; });
    store.send(Board::Left{Counter::EchoLater{}});
    clock_->advance(1s);
    // The echo holds 0 because only the right counter was incremented. No change is expected:
    // unlike Panel, Board has no reducer of its own that counts echoes.
    store.receive(Board::Left{Counter::Echoed{0}});

    EXPECT_EQ(Board::Action(Board::Left{Counter::Increment{}}), Board::Action(Board::Left{Counter::Increment{}}));
    // The same child action in the other case is a different action, so equality has to look at
    // the wrapper as well as at its content.
    EXPECT_FALSE(Board::Action(Board::Left{Counter::Increment{}}) == Board::Action(Board::Right{Counter::Increment{}}));
    EXPECT_EQ(describe(Board::Action(Board::Left{Counter::Echoed{2}})),
              "test::Board::Left(\n  action: test::Counter::Echoed(\n    count: 2\n  )\n)");
}

} // namespace
} // namespace voxlet::app::test

namespace voxlet::app {
// Board's cases box the counter's actions.
VOXLET_CHILD_ACTION(test::Counter)
} // namespace voxlet::app
