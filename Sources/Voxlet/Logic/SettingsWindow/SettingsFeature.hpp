#pragma once

#include "Voxlet/Logic/Composable/ChildAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"
#include "Voxlet/Logic/Composable/Reducer.hpp"
#include "Voxlet/Logic/Help/HelpFeature.hpp"
#include "Voxlet/Logic/Maintenance/MaintenanceFeature.hpp"
#include "Voxlet/Logic/Models/ModelsFeature.hpp"
#include "Voxlet/Logic/Audio/AudioFeature.hpp"
#include "Voxlet/Logic/General/GeneralFeature.hpp"
#include "Voxlet/Logic/History/HistoryFeature.hpp"
#include "Voxlet/Logic/Permissions/PermissionsFeature.hpp"
#include "Voxlet/Logic/SettingsWindow/SettingsTab.hpp"
#include "Voxlet/Logic/Updates/UpdatesFeature.hpp"
#include "Voxlet/Logic/Voices/VoicesFeature.hpp"

#include <variant>

namespace voxlet::app {

// The settings window: which page is active, and every page's state, kept
// for the whole run whether the window is open or not (the pages' reducers
// go on answering their actions while it is closed). Each page's reducer
// runs on its share; the window's own part switches pages, tells a page
// when it becomes the active one (Permissions also when it stops being it,
// so its polling ends), and takes the Help page to Permissions.
//
// No dependencies of its own; the pages declare theirs.
struct SettingsFeature {
    struct State {
        // Not kept between runs: every run opens on General.
        SettingsTab activeTab = SettingsTab::general;
        GeneralFeature::State general;
        PermissionsFeature::State permissions;
        AudioFeature::State audio;
        MaintenanceFeature::State maintenance;
        HelpFeature::State help;
        VoicesFeature::State voices;
        ModelsFeature::State models;
        UpdatesFeature::State updates;
        HistoryFeature::State history;

        // What the program starts with: each page's own initial state (most
        // read the container's settings store), in the order above.
        static State initial();

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::activeTab>("activeTab"), field<&State::general>("general"),
                                   field<&State::permissions>("permissions"), field<&State::audio>("audio"),
                                   field<&State::maintenance>("maintenance"), field<&State::help>("help"),
                                   field<&State::voices>("voices"), field<&State::models>("models"),
                                   field<&State::updates>("updates"), field<&State::history>("history"));
        }
    };

    struct View {
        // The sidebar, the tray's entries and the Help page choose a page.
        struct SelectTab {
            SettingsTab tab = SettingsTab::general;
            VOXLET_VALUE(SelectTab);
            static constexpr auto fields() { return std::make_tuple(field<&SelectTab::tab>("tab")); }
        };
        using Action = std::variant<SelectTab>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    struct General : ChildAction<GeneralFeature> {};
    struct Permissions : ChildAction<PermissionsFeature> {};
    struct Audio : ChildAction<AudioFeature> {};
    struct Maintenance : ChildAction<MaintenanceFeature> {};
    struct Help : ChildAction<HelpFeature> {};
    struct Voices : ChildAction<VoicesFeature> {};
    struct Models : ChildAction<ModelsFeature> {};
    struct Updates : ChildAction<UpdatesFeature> {};
    struct History : ChildAction<HistoryFeature> {};

    using Action = std::variant<View, General, Permissions, Audio, Maintenance, Help, Voices, Models, Updates, History>;

    static Action selectTab(SettingsTab tab) { return Action(View{View::SelectTab{tab}}); }
    static Action general(GeneralFeature::Action action) { return Action(General{std::move(action)}); }
    static Action permissions(PermissionsFeature::Action action) { return Action(Permissions{std::move(action)}); }
    static Action audio(AudioFeature::Action action) { return Action(Audio{std::move(action)}); }
    static Action maintenance(MaintenanceFeature::Action action) { return Action(Maintenance{std::move(action)}); }
    static Action help(HelpFeature::Action action) { return Action(Help{std::move(action)}); }
    static Action voices(VoicesFeature::Action action) { return Action(Voices{std::move(action)}); }
    static Action models(ModelsFeature::Action action) { return Action(Models{std::move(action)}); }
    static Action updates(UpdatesFeature::Action action) { return Action(Updates{std::move(action)}); }
    static Action history(HistoryFeature::Action action) { return Action(History{std::move(action)}); }

    // The pages' reducers, each on its share, then the window's own part
    // (which sees what the pages changed).
    static Reducer<State, Action> body();
    Effect<Action> reduce(State& state, const Action& action) const;

    // The window's own part alone.
    static Effect<Action> reduceWindow(State& state, const Action& action);
    // What a page is told when it becomes the active one; none for the
    // pages that start their work from their own views only.
    static Effect<Action> appearance(SettingsTab tab);
};

} // namespace voxlet::app
