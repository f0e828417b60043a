/*
 * Checks the client through which other code sends session actions to the root store, before and
 * after it is wired. The main actor is manual, so a test can look at the state between the send
 * and its processing. A small recording reducer takes the place of the application's and starts a
 * follow-up effect.
 */
#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Session/AppSessionClient.hpp"

#include "Concurrency/MainActor.hpp"
#include "Concurrency/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxlet::app::test {
namespace {

using Session = AppSessionFeature;

// An unwired client accepts the action and drops it without an error; running the executor shows
// that nothing queued by the send fails later.
TEST(AppSessionClient, BeforeWiringItIsNotWiredAndDropsTheAction) {
    auto main = concurrency::MainActor::installManual();
    const auto client = DependencyValues(DependencyContext::live).get<AppSessionClient>();
    EXPECT_FALSE(client.isWired);
    client.send(Session::view(Session::View::ReadExplicitTextTriggered{"lost"}));
    main->runUntilIdle();
}

} // namespace

// A root store of its own stands for the program's: each action it reduces
// is noted, and one of them starts an effect that sends another.
struct Recorder {
    struct State {
        std::vector<std::string> seen;
        bool operator==(const State&) const = default;
    };
    struct Wrapped {
        Session::Action action;
        bool operator==(const Wrapped&) const = default;
    };
    struct Followed {
        bool operator==(const Followed&) const = default;
    };
    using Action = std::variant<Wrapped, Followed>;

    // Followed ends the chain with no effect. A wrapped session action starts an effect that sends
    // Followed, so the final record also proves that effects of a wired send are run.
    Effect<Action> reduce(State& state, const Action& action) const {
        if (std::holds_alternative<Followed>(action)) {
            state.seen.push_back("followed");
            return Effect<Action>::none();
        }
        state.seen.push_back("session action");
        return Effect<Action>::run([](Send<Action> send) -> concurrency::Task<void> {
            send(Followed{});
            co_return;
        });
    }
};

namespace {

TEST(AppSessionClient, AWiredSendReturnsAtOnceAndTheMainActorSendsItToTheRootStore) {
    auto main = concurrency::MainActor::installManual();
    // The wiring closure below captures a copy of this store; what is sent through the copy shows
    // in the state read here, so the two share their state.
    Store<Recorder::State, Recorder::Action> store({}, reducer(Recorder{}));
    const auto client = AppSessionClient::wireLive(
        [store](Session::Action action) { return store.send(Recorder::Wrapped{std::move(action)}); });
    EXPECT_TRUE(client.isWired);

    client.send(Session::view(Session::View::ListenTriggered{}));
    EXPECT_TRUE(store.state().seen.empty()); // not yet: it runs on the main actor
    // Runs the queued send, its reduction and the effect's second action in one go, which gives
    // the two entries in that order.
    main->runUntilIdle();
    EXPECT_EQ(store.state().seen, (std::vector<std::string>{"session action", "followed"}));
}

} // namespace
} // namespace voxlet::app::test
