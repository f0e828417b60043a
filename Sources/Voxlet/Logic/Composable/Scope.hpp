#pragma once

#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/ChildAction.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"

#include <functional>
#include <utility>

namespace voxlet::app {

// Runs a child feature's reducer on its part of the parent state, for the
// parent actions that carry a child action; the child's effects send their
// actions back wrapped. Other actions pass untouched. Combine it before the
// parent's own reducer, which then sees the child's change:
//
//     combine<State, Action>({scope(&State::counter, actionCase<Action, Counter>(), reducer(CounterFeature{})),
//                             reducer(AppFeature{})});
template <class ParentState, class ParentAction, class ChildState, class ChildAction>
Reducer<ParentState, ParentAction> scope(ChildState ParentState::*member,
                                          ActionCase<ParentAction, ChildAction> actionCase,
                                          Reducer<ChildState, ChildAction> child) {
    return [member, actionCase = std::move(actionCase), child = std::move(child)](ParentState& state,
                                                                                  const ParentAction& action) {
        const ChildAction* childAction = actionCase.extract(action);
        if (childAction == nullptr) {
            return Effect<ParentAction>::none();
        }
        return child(state.*member, *childAction).template map<ParentAction>(actionCase.embed);
    };
}

// The usual child: the parent's case `Case` (a ChildAction of the child
// feature) and the part of the parent state the child runs on:
//
//     combine<State, Action>({scope<Action, AudioEngine>(&State::audioEngine), reducer(SessionOwnPart{})});
template <class ParentAction, class Case, class ParentState, class ChildState>
Reducer<ParentState, ParentAction> scope(ChildState ParentState::*member) {
    return scope(member, actionCase<ParentAction, Case>(), reducer(typename Case::ChildFeature{}));
}

} // namespace voxlet::app
