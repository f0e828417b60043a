#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace voxlet::app {

namespace detail {

// The child's action inside its case: made once and never changed, so copies
// of the case share it.
template <class Feature>
struct ChildActionBox {
    typename Feature::Action action;
};

// Made, compared and described where the child is defined (its .cpp expands
// VOXLET_CHILD_ACTION, ChildActionDefinition.hpp), so a unit that names the
// parent instantiates none of the child's action variant. They name the
// child's action through the box alone: a case may be declared where the
// child is only declared.
template <class Feature>
std::shared_ptr<const ChildActionBox<Feature>> boxChildAction(typename Feature::Action&& action);
template <class Feature>
bool childActionsEqual(const ChildActionBox<Feature>* one, const ChildActionBox<Feature>* other);
template <class Feature>
std::string describeChildAction(const ChildActionBox<Feature>* box);

} // namespace detail

// A child feature's actions as one case of its parent's action variant. The
// parent names the case by deriving from it, so dumps and std::get_if keep
// the case's own name, and equality and the description come with it:
//
//     struct AudioEngine : ChildAction<AudioEngineFeature> {};
//     using Action = std::variant<AudioEngine, View>;
//     Action wrapped = AudioEngine{AudioEngineFeature::view(...)};
//     if (const auto* engine = std::get_if<AudioEngine>(&wrapped)) use(engine->action());
//     scope<Action, AudioEngine>(&State::audioEngine)      // in the parent's reducer (Scope.hpp)
//
// The child's action sits in a box: copying or moving the case copies a
// pointer, and what the child's variant needs (its construction, ==, the
// dump) is compiled once, in the child's .cpp, which says
// `VOXLET_CHILD_ACTION(AudioEngineFeature)`. The child may be an incomplete
// type where the case is declared; it must be complete where the case is
// made or read.
template <class Feature>
class ChildAction {
public:
    using ChildFeature = Feature;

    // `Case{action}` in the parent: the child's action, or anything it is
    // made from (one of its cases).
    template <class A, class F = Feature>
        requires(!std::is_base_of_v<ChildAction, std::remove_cvref_t<A>> &&
                 std::is_constructible_v<typename F::Action, A &&>)
    ChildAction(A&& action) : box_(box<F>(std::forward<A>(action))) {}

    // Copies share the box. A move copies too, so that no case is ever left
    // without an action.
    ChildAction(const ChildAction&) = default;
    ChildAction& operator=(const ChildAction&) = default;

    // The child's action.
    const auto& action() const noexcept { return box_->action; }

    friend bool operator==(const ChildAction& one, const ChildAction& other) {
        return one.box_.get() == other.box_.get() ||
               detail::childActionsEqual<Feature>(one.box_.get(), other.box_.get());
    }

    // "Case(\n  action: ...\n)", under the parent's name for the case.
    friend void describeFields(FieldWriter& out, const ChildAction& value) {
        out.described("action", detail::describeChildAction<Feature>(value.box_.get()));
    }

private:
    template <class F, class A>
    static std::shared_ptr<const detail::ChildActionBox<F>> box(A&& action) {
        static_assert(std::is_same_v<F, Feature>);
        if constexpr (std::is_same_v<A, typename F::Action>) {
            return detail::boxChildAction<F>(std::move(action));
        } else {
            return detail::boxChildAction<F>(typename F::Action(std::forward<A>(action)));
        }
    }

    std::shared_ptr<const detail::ChildActionBox<Feature>> box_;
};

} // namespace voxlet::app
