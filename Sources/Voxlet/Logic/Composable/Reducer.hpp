#pragma once

#include "Voxlet/Logic/Composable/Effect.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace voxlet::app {

// A feature's logic: changes the state for an action and says what to do
// next. A feature type with `Effect<Action> reduce(State&, const Action&)`
// converts to one with reducer(feature).
template <class State, class Action>
using Reducer = std::function<Effect<Action>(State&, const Action&)>;

template <class Feature>
Reducer<typename Feature::State, typename Feature::Action> reducer(Feature feature) {
    return [feature = std::move(feature)](typename Feature::State& state, const typename Feature::Action& action) {
        return feature.reduce(state, action);
    };
}

// Runs each reducer in order on the same state and action; their effects run
// merged.
template <class State, class Action>
Reducer<State, Action> combine(std::vector<Reducer<State, Action>> reducers) {
    return [reducers = std::move(reducers)](State& state, const Action& action) {
        std::vector<Effect<Action>> effects;
        effects.reserve(reducers.size());
        for (const auto& reduce : reducers) {
            effects.push_back(reduce(state, action));
        }
        return Effect<Action>::merge(std::move(effects));
    };
}

} // namespace voxlet::app
