#pragma once

#include "Voxlet/Logic/Composable/ActionCase.hpp"
#include "Voxlet/Logic/Composable/CancelID.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Composable/Unimplemented.hpp"

#include <optional>
#include <utility>

namespace voxlet::app {

// A child feature that comes and goes (a presented sheet, a running flow):
// the parent's optional holds its state while it exists. The child reducer
// runs first on child actions, then the parent's. When the parent's reduction
// ends the child (the optional becomes empty), every effect the child started
// is cancelled, so nothing of it outlives it. A child action that arrives
// while the child is absent is reported and dropped.
template <class ParentState, class ParentAction, class ChildState, class ChildAction>
Reducer<ParentState, ParentAction> ifLet(Reducer<ParentState, ParentAction> parent,
                                          std::optional<ChildState> ParentState::*member,
                                          ActionCase<ParentAction, ChildAction> actionCase,
                                          Reducer<ChildState, ChildAction> child) {
    CancelID presence = CancelID::unique("ifLet " + typeName<ChildState>());
    return [parent = std::move(parent), member, actionCase = std::move(actionCase), child = std::move(child),
            presence](ParentState& state, const ParentAction& action) {
        Effect<ParentAction> childEffect;
        if (const ChildAction* childAction = actionCase.extract(action)) {
            if (auto& childState = state.*member) {
                childEffect = child(*childState, *childAction)
                                  .template map<ParentAction>(actionCase.embed)
                                  .cancellable(presence);
            } else {
                reportIssue("ifLet: a " + typeName<ChildAction>() + " arrived while " + typeName<ChildState>() +
                            " is absent; it was dropped");
            }
        }
        const bool wasPresent = (state.*member).has_value();
        Effect<ParentAction> parentEffect = parent(state, action);
        if (wasPresent && !(state.*member).has_value()) {
            return Effect<ParentAction>::merge(std::move(childEffect), std::move(parentEffect),
                                               Effect<ParentAction>::cancel(presence));
        }
        return Effect<ParentAction>::merge(std::move(childEffect), std::move(parentEffect));
    };
}

} // namespace voxlet::app
