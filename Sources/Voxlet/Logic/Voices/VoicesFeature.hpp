#pragma once

#include "Voxlet/Logic/AudioControl/CoreDescriptions.hpp"
#include "Voxlet/Logic/Composable/BindingAction.hpp"
#include "Voxlet/Logic/Composable/Describe.hpp"
#include "Voxlet/Logic/Composable/Effect.hpp"

#include "VoxletCore/Foundation/Constants.hpp"
#include "VoxletCore/Models/VoiceInfo.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace voxlet::app {

// The voice choice of the whole program: the catalogue as the model manager
// lists it now (already narrowed by the search), the search text, the chosen
// voice and preferred speech language (both settings), and a
// mirror of the voice sample the session plays. The settings window's Voices
// page and the tray menu's voice list read the one state there is. Uses the
// container's `ModelManagerClient` and `SettingsClient`; everything on the main
// actor.
struct VoicesFeature {
    struct State {
        std::string searchQuery;
        // What the session last reported of its voice sample.
        std::optional<std::string> previewVoiceID;
        bool isPreviewPlaying = false;
        // The voice id every reading uses when it names none.
        std::string selectedVoiceID{Constants::Defaults::selectedVoiceID};
        // Always one of the speech languages, lower-case.
        std::string selectedTTSLanguage{Constants::Defaults::selectedTTSLanguage};
        std::vector<VoiceInfo> voices;

        // The state the program starts with: the chosen voice and language
        // as the container's settings hold them.
        static State initial();

        VOXLET_VALUE(State);
        static constexpr auto fields() {
            return std::make_tuple(field<&State::searchQuery>("searchQuery"),
                                   field<&State::previewVoiceID>("previewVoiceID"),
                                   field<&State::isPreviewPlaying>("isPreviewPlaying"),
                                   field<&State::selectedVoiceID>("selectedVoiceID"),
                                   field<&State::selectedTTSLanguage>("selectedTTSLanguage"),
                                   field<&State::voices>("voices"));
        }
    };

    struct View {
        // The round button of a row: plays the voice's sample, or stops it
        // while that voice's sample plays.
        struct PreviewTapped {
            VoiceInfo voice;
            VOXLET_VALUE(PreviewTapped);
            static constexpr auto fields() { return std::make_tuple(field<&PreviewTapped::voice>("voice")); }
        };
        struct SelectTapped {
            VoiceInfo voice;
            VOXLET_VALUE(SelectTapped);
            static constexpr auto fields() { return std::make_tuple(field<&SelectTapped::voice>("voice")); }
        };
        // Sent once at start-up; a second one replaces the running
        // subscription.
        struct MenuSubscribeToVoiceCatalog {
            bool operator==(const MenuSubscribeToVoiceCatalog&) const = default;
        };
        struct OnAppear {
            bool operator==(const OnAppear&) const = default;
        };
        struct OnDisappear {
            bool operator==(const OnDisappear&) const = default;
        };
        using Action = std::variant<PreviewTapped, SelectTapped, MenuSubscribeToVoiceCatalog, OnAppear, OnDisappear>;

        Action action;
        VOXLET_VALUE(View);
        static constexpr auto fields() { return std::make_tuple(field<&View::action>("action")); }
    };

    struct Internal {
        struct VoicesUpdated {
            std::vector<VoiceInfo> list;
            VOXLET_VALUE(VoicesUpdated);
            static constexpr auto fields() { return std::make_tuple(field<&VoicesUpdated::list>("list")); }
        };
        // What the session reported of its voice sample (routed by the root).
        struct SessionPreviewStateChanged {
            std::optional<std::string> previewVoiceID;
            bool isPreviewPlaying = false;
            VOXLET_VALUE(SessionPreviewStateChanged);
            static constexpr auto fields() {
                return std::make_tuple(field<&SessionPreviewStateChanged::previewVoiceID>("previewVoiceID"),
                                       field<&SessionPreviewStateChanged::isPreviewPlaying>("isPreviewPlaying"));
            }
        };
        using Action = std::variant<VoicesUpdated, SessionPreviewStateChanged>;

        Action action;
        VOXLET_VALUE(Internal);
        static constexpr auto fields() { return std::make_tuple(field<&Internal::action>("action")); }
    };

    // What the page asks of the session, through the root.
    struct Delegate {
        struct PreviewSpeakRequested {
            std::string text;
            std::string voiceID;
            VOXLET_VALUE(PreviewSpeakRequested);
            static constexpr auto fields() {
                return std::make_tuple(field<&PreviewSpeakRequested::text>("text"),
                                       field<&PreviewSpeakRequested::voiceID>("voiceID"));
            }
        };
        struct PreviewStopRequested {
            bool operator==(const PreviewStopRequested&) const = default;
        };
        using Action = std::variant<PreviewSpeakRequested, PreviewStopRequested>;

        Action action;
        VOXLET_VALUE(Delegate);
        static constexpr auto fields() { return std::make_tuple(field<&Delegate::action>("action")); }
    };

    using ViewAction = View::Action;
    using InternalAction = Internal::Action;
    using DelegateAction = Delegate::Action;
    using Action = std::variant<BindingAction<State>, View, Internal, Delegate>;

    static Action view(ViewAction action) { return Action(View{std::move(action)}); }
    static Action internal(InternalAction action) { return Action(Internal{std::move(action)}); }
    static Action delegate(DelegateAction action) { return Action(Delegate{std::move(action)}); }
    // What the page's two bound controls send.
    static Action bindSearchQuery(std::string query) {
        return Action(BindingAction<State>::set("searchQuery", &State::searchQuery, std::move(query)));
    }
    static Action bindSelectedTTSLanguage(std::string code) {
        return Action(BindingAction<State>::set("selectedTTSLanguage", &State::selectedTTSLanguage, std::move(code)));
    }

    // Applies a binding first, then reacts to the action.
    Effect<Action> reduce(State& state, const Action& action) const;
};

} // namespace voxlet::app
