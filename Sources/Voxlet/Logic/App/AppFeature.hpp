#pragma once

#include "Voxlet/Logic/Composable/ChildAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Lifecycle/AppLifecycleFeature.hpp"
#include "Voxlet/Logic/Session/AppSessionFeature.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsFeature.hpp"
#include "Voxlet/Logic/Setup/SetupFeature.hpp"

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
        // The settings window's, kept whether it is open or not; its
        // `voices` is the program's one voice choice, which the tray's Voices
        // menu and the Voices page share, and its `audio` the one device
        // observation.
        SettingsFeature::State settings;
        // The first-run setup window's.
        SetupFeature::State setup;

        // The lifecycle in `accessory`, every branch at its own start.
        static State initial();
        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::lifecycle>("lifecycle"),
                                   field<&State::appSession>("appSession"),
                                   field<&State::settings>("settings"),
                                   field<&State::setup>("setup"));
        }
    };

    struct Lifecycle : ChildAction<AppLifecycleFeature> {};
    struct AppSession : ChildAction<AppSessionFeature> {};
    struct Settings : ChildAction<SettingsFeature> {};
    struct Setup : ChildAction<SetupFeature> {};
    using Action = std::variant<Lifecycle, AppSession, Settings, Setup>;

    static Action lifecycle(AppLifecycleFeature::Action action) { return Action(Lifecycle{std::move(action)}); }
    static Action appSession(AppSessionFeature::Action action) { return Action(AppSession{std::move(action)}); }
    static Action settings(SettingsFeature::Action action) { return Action(Settings{std::move(action)}); }
    // The settings window's Voices page (the tray's Voices menu too).
    static Action voices(VoicesFeature::Action action) { return settings(SettingsFeature::voices(std::move(action))); }
    static Action setup(SetupFeature::Action action) { return Action(Setup{std::move(action)}); }

    // The branches in order, then the routing step (which sees what the
    // branches changed and changes nothing).
    static Reducer<State, Action> body();
    Effect<Action> reduce(State& state, const Action& action) const;

    // The routing step alone: a lifecycle forward to its branch (the voices'
    // and the audio's into the settings); the Voices page's preview requests,
    // the History page's recompute request and the General page's reading
    // speed to the session, and the session's preview state back to the
    // Voices page when it differs from what the page holds; the setup's
    // completion closes its window and starts the updater.
    static Effect<Action> route(const State& state, const Action& action);
};

} // namespace voxlet::app
