// Cost of the store layer's hot path: an action sent through a scoped store,
// wrapped into the parent's action, reduced by the parent and the child
// reducer, observed; items/s is actions per second.
//   build/release/bin/ComposableBenchmarks
#include "Concurrency/MainActor.hpp"
#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/Scope.hpp"
#include "Voxlet/Logic/Composable/Store.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <variant>
#include <vector>

using namespace voxlet;
using namespace voxlet::app;

// Named, not anonymous: the coroutine frames the runtime makes for these
// types live in headers (g++ warns about frames of types without linkage).
namespace voxlet::app::bench {

struct Counter {
    struct State {
        long count = 0;
    };
    struct Increment {};
    struct Add {
        long amount = 0;
    };
    using Action = std::variant<Increment, Add>;

    Effect<Action> reduce(State& state, const Action& action) const {
        if (const auto* add = std::get_if<Add>(&action)) {
            state.count += add->amount;
        } else {
            state.count += 1;
        }
        return Effect<Action>::none();
    }
};

struct App {
    struct State {
        Counter::State counter;
        std::vector<std::string> log;
        long seen = 0;
    };
    struct CounterAction {
        Counter::Action action;
    };
    struct Reset {};
    using Action = std::variant<CounterAction, Reset>;
};

Reducer<App::State, App::Action> appReducer() {
    Reducer<App::State, App::Action> own = [](App::State& state, const App::Action& action) {
        if (std::holds_alternative<App::Reset>(action)) {
            state.counter.count = 0;
        }
        state.seen += 1;
        return Effect<App::Action>::none();
    };
    return combine<App::State, App::Action>(
        {scope(&App::State::counter, actionCase<App::Action, App::CounterAction>(), reducer(Counter{})), own});
}

} // namespace voxlet::app::bench

namespace {

using namespace voxlet::app::bench;

// 100 000 actions per iteration through a store scoped to the child feature,
// with one observer (a view) on it.
void ActionsThroughAScopedStore(benchmark::State& state) {
    constexpr long actions = 100'000;
    auto main = concurrency::MainActor::installManual();
    Store<App::State, App::Action> store({}, appReducer());
    auto counter = store.scope(&App::State::counter, actionCase<App::Action, App::CounterAction>());
    long observed = 0;
    auto subscription = counter.observe([&](const Counter::State& s) { observed = s.count; });
    for (auto _ : state) {
        for (long i = 0; i < actions; ++i) {
            if (i % 2 == 0) {
                counter.send(Counter::Increment{});
            } else {
                counter.send(Counter::Add{2});
            }
        }
        benchmark::DoNotOptimize(observed);
    }
    state.SetItemsProcessed(state.iterations() * actions);
    state.counters["actions/s"] = benchmark::Counter(static_cast<double>(state.iterations() * actions),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(ActionsThroughAScopedStore)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
