#pragma once

#include "Voxlet/Logic/Composable/Describe.hpp"

#include <tuple>

namespace voxlet::app {

// A child feature's actions as one case of its parent's action variant. The
// parent names the case by deriving from it, so dumps and std::get_if keep
// the case's own name, and equality and the description come with it:
//
//     struct AudioEngine : ChildAction<AudioEngineFeature> {};
//     using Action = std::variant<AudioEngine, View>;
//     Action wrapped = AudioEngine{AudioEngineFeature::view(...)};
//     scope<Action, AudioEngine>(&State::audioEngine)      // in the parent's reducer (Scope.hpp)
template <class Feature>
struct ChildAction {
    using ChildFeature = Feature;

    typename Feature::Action action;

    bool operator==(const ChildAction&) const = default;
    static constexpr auto fields() { return std::make_tuple(field<&ChildAction::action>("action")); }
};

} // namespace voxlet::app
