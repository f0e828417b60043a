#pragma once

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace voxlet::app {

// Where a child feature's action sits inside its parent's: how to find it in
// a parent action and how to wrap one.
template <class ParentAction, class ChildAction>
struct ActionCase {
    std::function<const ChildAction*(const ParentAction&)> extract;
    std::function<ParentAction(ChildAction)> embed;
};

// The usual shape: the parent action is a std::variant with a case `Wrapper`
// whose one member `action` is the child's action:
//
//     struct Counter { CounterFeature::Action action; bool operator==(const Counter&) const = default; };
//     using Action = std::variant<Counter, Reset>;
//     auto counter = actionCase<Action, Counter>();
template <class ParentAction, class Wrapper>
ActionCase<ParentAction, decltype(Wrapper::action)> actionCase() {
    using Child = decltype(Wrapper::action);
    return {
        [](const ParentAction& action) -> const Child* {
            const Wrapper* wrapper = std::get_if<Wrapper>(&action);
            return wrapper != nullptr ? &wrapper->action : nullptr;
        },
        [](Child child) { return ParentAction(Wrapper{std::move(child)}); },
    };
}

} // namespace voxlet::app
