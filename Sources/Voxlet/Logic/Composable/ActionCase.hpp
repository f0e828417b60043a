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

namespace detail {

// The child action a case wrapper holds: a ChildAction's, or the type of a
// plain wrapper's member `action`.
template <class Wrapper>
struct WrappedAction {
    using Type = decltype(Wrapper::action);
};
template <class Wrapper>
    requires requires { typename Wrapper::ChildFeature; }
struct WrappedAction<Wrapper> {
    using Type = typename Wrapper::ChildFeature::Action;
};

} // namespace detail

// The usual shape: the parent action is a std::variant with a case `Wrapper`
// that holds the child's action, a ChildAction (ChildAction.hpp) or a struct
// whose one member `action` is the child's action:
//
//     struct Counter : ChildAction<CounterFeature> {};
//     struct Sheet { SheetFeature::Action action; bool operator==(const Sheet&) const = default; };
//     using Action = std::variant<Counter, Sheet, Reset>;
//     auto counter = actionCase<Action, Counter>();
template <class ParentAction, class Wrapper>
ActionCase<ParentAction, typename detail::WrappedAction<Wrapper>::Type> actionCase() {
    using Child = typename detail::WrappedAction<Wrapper>::Type;
    return {
        [](const ParentAction& action) -> const Child* {
            const Wrapper* wrapper = std::get_if<Wrapper>(&action);
            if (wrapper == nullptr) return nullptr;
            if constexpr (requires { typename Wrapper::ChildFeature; }) {
                return &wrapper->action();
            } else {
                return &wrapper->action;
            }
        },
        [](Child child) { return ParentAction(Wrapper{std::move(child)}); },
    };
}

} // namespace voxlet::app
