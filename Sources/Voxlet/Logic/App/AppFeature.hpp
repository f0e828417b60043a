#pragma once

#include "Voxlet/Logic/Composable/ChildAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Lifecycle/AppLifecycleFeature.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"

#include <variant>

namespace voxlet::app {

// The root of the program's state tree and the reducer of its one store:
// runs the branches' reducers and routes what one branch asks of another (a
// child never sends to a sibling; it emits a forwarded or delegate action
// and the root turns it into the sibling's action).
//
// Dependencies: SetupWindowClient, UpdatesClient (for the setup window's
// completion, which comes with that window).
struct AppFeature {
    struct State {
        AppLifecycleFeature::State lifecycle;
        AppSessionFeature::State appSession;

        // The lifecycle in `accessory`, every branch at its own start.
        static State initial();
        bool operator==(const State&) const = default;
        static constexpr auto fields() {
            return std::make_tuple(field<&State::lifecycle>("lifecycle"),
                                   field<&State::appSession>("appSession"));
        }
    };

    struct Lifecycle : ChildAction<AppLifecycleFeature> {};
    struct AppSession : ChildAction<AppSessionFeature> {};
    using Action = std::variant<Lifecycle, AppSession>;

    static Action lifecycle(AppLifecycleFeature::Action action) { return Action(Lifecycle{std::move(action)}); }
    static Action appSession(AppSessionFeature::Action action) { return Action(AppSession{std::move(action)}); }

    // The branches in order, then the routing step (which sees what the
    // branches changed and changes nothing).
    static Reducer<State, Action> body();
    Effect<Action> reduce(State& state, const Action& action) const;

    // The routing step alone.
    static Effect<Action> route(const State& state, const Action& action);
};

} // namespace voxlet::app
